#pragma once

// The Help dialog: a fixed text on the commands. Created for one showing and
// run with exec().

#include <QDialog>

class QFrame;
class QPushButton;
class QTextEdit;

class TOKRightDlg2 : public QDialog {
    Q_OBJECT

public:
    explicit TOKRightDlg2(QWidget* parent = nullptr);

    QPushButton* OKBtn;
    QFrame* Bevel1;
    QTextEdit* RichEdit1;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
