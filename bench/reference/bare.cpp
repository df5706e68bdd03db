// The least a Qt Widgets program of this size does: an application object and
// an empty 1000 x 650 main window, shown.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setFixedSize(1000, 650);
    window.show();
    return app.exec();
}
