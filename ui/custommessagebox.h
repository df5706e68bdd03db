#pragma once

#include <QMessageBox>

class QCloseEvent;
class QShowEvent;

// The coupon offer shown on the first close of the main window: a Yes/No box
// with its own text label, styling and button row.
class CustomMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    enum class Answer {
        Accepted, // "确定"
        Declined, // "取消", with the mouse, Escape or Enter
        Dismissed, // closed through the window system
    };

    explicit CustomMessageBox(QWidget *parent);

    // Runs the box modally and tells how the buyer answered.
    Answer ask();

    // Set when the box is closed through the window system rather than with
    // one of its buttons (Escape presses the No button and leaves it false).
    bool closedByCloseButton = false;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
};
