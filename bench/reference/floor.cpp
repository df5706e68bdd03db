// What any storefront of this kind has to do before its first frame, and
// nothing more: the Chinese application font mapped to an installed CJK
// family, the TLS library loaded, one network manager, and a 1000 x 650 main
// window holding one label of Chinese text, shown.

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QSslSocket>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    const QString family = QStringLiteral("Microsoft YaHei");
    QFont::insertSubstitutions(family,
        {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Zen Hei"),
            QStringLiteral("Droid Sans Fallback")});
    QFont font(family);
    font.setPointSize(10);
    app.setFont(font);

    // Loads the TLS library, as the first HTTPS request would.
    QSslSocket::supportsSsl();
    QNetworkAccessManager network;

    QMainWindow window;
    window.setFixedSize(1000, 650);
    auto *label = new QLabel(QStringLiteral("Plantrix是一款计算机辅助设计 CAD 软件"));
    window.setCentralWidget(label);
    window.show();
    return app.exec();
}
