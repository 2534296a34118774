#pragma once

// The About dialog: the product line, the version, the maker's notices and a
// link to the maker's web address. Created for one showing and run with exec().

#include "ui/WindowHelpers.h"

class QFrame;
class QLabel;
class QPushButton;

class TAboutBox : public TNoEscapeDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright;
    QLabel* Comments;
    QPushButton* OKButton;
    QLabel* hyperlink;

public slots:
    // Opens the maker's web address in the default browser; the dialog stays.
    void hyperlinkClick(QObject* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
