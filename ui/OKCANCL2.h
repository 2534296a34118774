#pragma once

// The Help dialog: a fixed text on the commands. Created for one showing and
// run with exec().

#include "ui/WindowHelpers.h"

class QFrame;
class QPushButton;
class QTextEdit;

class TOKRightDlg2 : public TNoEscapeDialog {
    Q_OBJECT

public:
    explicit TOKRightDlg2(QWidget* parent = nullptr);

    QPushButton* OKBtn;
    QFrame* Bevel1;
    QTextEdit* RichEdit1;
};
