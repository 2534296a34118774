// The About and Help dialogs: their texts and layout, the About dialog's link,
// and a fresh dialog for every showing. No URL is ever opened: the https
// scheme goes to a recorder for the whole test program.

#include "tests/support/CaseNames.h"
#include "tests/support/Clicks.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/UrlRecorder.h"
#include "ui/About.h"
#include "ui/OKCANCL2.h"
#include "ui/ProductFacts.h"

#include <QDesktopServices>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

using support::Click;
using support::PrintTo;

// Tests two modal dialogs in two ways: layout and text tests build a dialog and read its widgets
// without showing it, while behaviour tests run exec() and act from inside. For these a
// ModalDriver is created before exec() and its callback receives the shown dialog; the callback
// has to close it, since exec() does not return until then. Tests that follow the link use this
// fixture, whose recorder lives for one test. Two templates let the same key and centring checks
// run on both dialogs.
class Dialogs : public ::testing::Test {
protected:
    UrlRecorder recorder;
};

// sendEvent() delivers the key to the given widget before it returns, so keyboard focus plays no
// part and the caller can check the outcome on its next line.
void PressEscape(QWidget& widget) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&widget, &escape);
}

// One row of the layout table: {8, 111, 0, 0} fixes only the top left corner at (8, 111), while
// {143, 271, 75, 25} also fixes the size at 75 by 25.
struct Place {
    const char* name; // the control's object name
    QRect geometry;   // an empty size: the control sizes itself to its text
};

class AboutBoxLayout : public ::testing::TestWithParam<Place> {};

TEST_P(AboutBoxLayout, PutsEachControlInItsPlace) {
    TAboutBox dialog;
    // findChild() searches the whole tree below the dialog, so nesting does not matter here, but
    // pos() is relative to the control's own parent.
    auto* control = dialog.findChild<QWidget*>(QLatin1String(GetParam().name));
    ASSERT_NE(control, nullptr);
    QRect expected = GetParam().geometry;
    EXPECT_EQ(control->pos(), expected.topLeft());
    if (!expected.isEmpty()) {
        EXPECT_EQ(control->size(), expected.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, AboutBoxLayout,
    ::testing::Values(Place{"Panel1", {8, 8, 337, 257}}, Place{"ProgramIcon", {40, 9, 275, 96}},
                      Place{"ProductName", {8, 111, 0, 0}}, Place{"Version", {8, 130, 0, 0}},
                      Place{"Copyright", {8, 149, 0, 0}}, Place{"OKButton", {143, 271, 75, 25}}),
    support::CaseName());

TEST(AboutBox, ShowsTheProductLineTheNoticesAndTheLink) {
    TAboutBox dialog;
    const QString url = QString::fromLatin1(kMakerUrl);
    EXPECT_EQ(dialog.objectName(), "AboutBox");
    EXPECT_EQ(dialog.windowTitle(), "About");
    EXPECT_EQ(dialog.size(), QSize(353, 304));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.ProductName->text(), "Tarnwick - the freeware monitor utility from Quillmere");
    EXPECT_EQ(dialog.Version->text(), "Version 1.0");
    EXPECT_TRUE(dialog.Copyright->text().contains(QLatin1String(kCompanyName)));
    EXPECT_EQ(dialog.ProgramIcon->pixmap().size(), QSize(275, 96));
    EXPECT_EQ(dialog.ProgramIcon->toolTip(), url);
    EXPECT_EQ(dialog.ProgramIcon->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(dialog.hyperlink->text(), url);
    EXPECT_EQ(dialog.hyperlink->toolTip(), url);
    EXPECT_EQ(dialog.hyperlink->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(dialog.hyperlink->font().underline());
    EXPECT_EQ(dialog.hyperlink->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(dialog.OKButton->isDefault());
    EXPECT_EQ(dialog.OKButton->text(), "OK");
    EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(Qt::white));
}

TEST(AboutBox, CommentsWrapBelowTheRightsNoticeAndNameTheWebAddress) {
    TAboutBox dialog;
    EXPECT_TRUE(dialog.Comments->text().contains(QLatin1String(kMakerUrl)));
    EXPECT_TRUE(dialog.Comments->text().contains(QLatin1String("freeware")));
    EXPECT_TRUE(dialog.Comments->wordWrap());
    EXPECT_EQ(dialog.Comments->width(), 299);
    EXPECT_EQ(dialog.Comments->x(), 8);
    EXPECT_GE(dialog.Comments->y(), dialog.Copyright->geometry().bottom());
    // Wrapped text takes more than one line and stays clear of the link.
    EXPECT_GT(dialog.Comments->height(), dialog.Copyright->height());
    // Strictly less, because bottom() is the last pixel row that still belongs to the rectangle: a
    // text ending on row 228 clears a link that starts on row 229.
    EXPECT_LT(dialog.Comments->geometry().bottom(), dialog.hyperlink->y());
}

TEST(AboutBox, TheLinkLiesInsideThePanelAtItsPlace) {
    TAboutBox dialog;
    EXPECT_EQ(dialog.hyperlink->y(), 229);
    EXPECT_LE(dialog.hyperlink->x(), 208);
    // geometry() is in the coordinates of the link's parent and contentsRect() in those of Panel1,
    // so the comparison relies on the link being a child of the panel. contentsRect() leaves out
    // the frame, which the link must not cover.
    EXPECT_TRUE(dialog.Panel1->contentsRect().contains(dialog.hyperlink->geometry()));
}

TEST_F(Dialogs, TheLinkAndTheLogoOpenTheWebAddressAndLeaveTheDialogOpen) {
    TAboutBox dialog;
    // The link is clicked again after the logo, so a handler that works once, or one that disturbs
    // the other, shows up as a short list.
    ModalDriver<TAboutBox> driver([&](TAboutBox& shown) {
        Click(shown.hyperlink);
        Click(shown.ProgramIcon);
        Click(shown.hyperlink);
        EXPECT_TRUE(shown.isVisible());
        shown.OKButton->click();
    });

    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    const QString url = QString::fromLatin1(kMakerUrl);
    EXPECT_EQ(recorder.opened, (QStringList{url, url, url}));
}

// The counterpart of the test above. The comments contain the web address as plain text, which
// must not make them clickable.
TEST_F(Dialogs, OtherControlsOpenNothing) {
    TAboutBox dialog;
    ModalDriver<TAboutBox> driver([&](TAboutBox& shown) {
        Click(shown.ProductName);
        Click(shown.Comments);
        Click(shown.Panel1);
        shown.OKButton->click();
    });
    dialog.exec();
    EXPECT_TRUE(recorder.opened.isEmpty());
}

// Trailing spaces count, since the tests compare this list with the box's text both line by line
// and joined with line feeds. A change to the help text has to be made here as well.
const QStringList kHelpLines = {
    "Tarnwick",
    kMakerUrl,
    "",
    "Input the network names or IP addresses, of the devices you ",
    "need to check the status of. Either type them, or load them from ",
    "a text file, into the 'Target Devices' pane. Each device should ",
    "have its own line.",
    "",
    "Ping Hosts:",
    "The application will attempt to ICMP ping the devices you have ",
    "entered. The outcome will be displayed in the 'Output' Pane.",
    "",
    "Ping Single Host:",
    "Will ping one device. You can specify an IP-Address, or ",
    "Hostname ",
    "",
    "Clear:",
    "Will clear the contents of the pane.",
    "",
    "Load:",
    "Allows you to load a textfile containing the devices for the ",
    "current job.",
    "",
    "Save:",
    "Allows you to save the currrent job for future use.",
    "",
    "Export:",
    "Allows you to save the results as a CSV file, for your own ",
    "records.",
};

TEST(HelpDialog, ShowsTheHelpTextLineByLine) {
    TOKRightDlg2 dialog;
    QStringList lines = dialog.RichEdit1->toPlainText().split(u'\n');
    // Has to stop the test on a difference, as the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), kHelpLines.size());
    for (qsizetype line = 0; line < lines.size(); ++line)
        EXPECT_EQ(lines[line].toStdString(), kHelpLines[line].toStdString()) << "line " << line + 1;
}

TEST(HelpDialog, HasItsLayout) {
    TOKRightDlg2 dialog;
    EXPECT_EQ(dialog.objectName(), "OKRightDlg2");
    EXPECT_EQ(dialog.windowTitle(), "Help");
    EXPECT_EQ(dialog.size(), QSize(451, 289));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.Bevel1->geometry(), QRect(8, 8, 354, 273));
    EXPECT_EQ(dialog.OKBtn->geometry(), QRect(368, 8, 75, 25));
    EXPECT_EQ(dialog.RichEdit1->geometry(), QRect(16, 16, 337, 257));
    EXPECT_TRUE(dialog.OKBtn->isDefault());
    // The chain also holds widgets that take no keyboard focus, so these are stepped over to find
    // what Tab reaches after OK.
    QWidget* next = dialog.OKBtn->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus)
        next = next->nextInFocusChain();
    EXPECT_EQ(next, dialog.RichEdit1);
    EXPECT_TRUE(dialog.RichEdit1->isReadOnly());
    EXPECT_EQ(dialog.RichEdit1->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(dialog.RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(dialog.RichEdit1->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(HelpDialog, TheTextCannotBeEditedButWrapsAndScrolls) {
    TOKRightDlg2 dialog;
    ModalDriver<TOKRightDlg2> driver([&](TOKRightDlg2& shown) {
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        // Qt passes a key event that a widget ignores on to its parent, so an x sent to the
        // viewport gets to the text box, which would insert it if it were editable.
        QApplication::sendEvent(shown.RichEdit1->viewport(), &typed);
        // 29 lines, some longer than the box is wide, do not fit in it.
        EXPECT_GT(shown.RichEdit1->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(shown.RichEdit1->horizontalScrollBar()->maximum(), 0);
        shown.OKBtn->click();
    });
    dialog.exec();
    EXPECT_EQ(dialog.RichEdit1->toPlainText(), kHelpLines.join(u'\n'));
}

// Escape does nothing (there is no cancel button); OK and Enter close.
template <class Dialog> void EscapeLeavesItOpen(QPushButton* Dialog::*ok) {
    // ok is a pointer to a member, which lets one body reach OKButton in one dialog and OKBtn in
    // the other.
    Dialog dialog;
    ModalDriver<Dialog> driver([&](Dialog& shown) {
        // QDialog by default rejects on Escape. The key is sent to the dialog and also to the OK
        // button, from which an ignored key travels up to the dialog.
        PressEscape(shown);
        PressEscape(*(shown.*ok));
        EXPECT_TRUE(shown.isVisible());
        // QDialog answers Return by clicking its default button, so the event can go to the dialog
        // itself. The result Accepted then shows that Enter closed it, as a close by Escape would
        // give Rejected.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&shown, &enter);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

template <class Dialog> void ShownCentredOnTheScreen() {
    Dialog dialog;
    ModalDriver<Dialog> driver([&](Dialog& shown) {
        QPoint offset =
            shown.frameGeometry().center() - shown.screen()->availableGeometry().center();
        // Centres are rounded to whole pixels, so a small offset is allowed: (1, -1) has length 2
        // and passes, (2, 1) has length 3 and fails.
        EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
        shown.accept();
    });
    dialog.exec();
}

TEST(DialogPlace, TheAboutBoxIsCentredOnTheScreen) {
    ShownCentredOnTheScreen<TAboutBox>();
}

TEST(DialogPlace, TheHelpDialogIsCentredOnTheScreen) {
    ShownCentredOnTheScreen<TOKRightDlg2>();
}

TEST(DialogKeys, EscapeLeavesTheAboutBoxOpenAndEnterClosesIt) {
    EscapeLeavesItOpen(&TAboutBox::OKButton);
}

TEST(DialogKeys, EscapeLeavesTheHelpDialogOpenAndEnterClosesIt) {
    EscapeLeavesItOpen(&TOKRightDlg2::OKBtn);
}

// Shown the way the window's menu entries show them (a new dialog without
// owner for each showing, run with exec(); the entries themselves are tested
// with the window): gone once it has closed, nothing carries over.
TEST(DialogShowings, TwoHelpShowingsAreTwoFreshDialogs) {
    // QPointer turns null when its object is destroyed, which tells a destroyed dialog from one
    // that is merely hidden.
    QPointer<TOKRightDlg2> first;
    {
        // The inner scope ends this driver before the second one is set up for the next dialog.
        ModalDriver<TOKRightDlg2> driver([&](TOKRightDlg2& shown) {
            first = &shown;
            EXPECT_EQ(shown.parent(), nullptr);
            // Leaves a selection and a scrolled box behind, so that a reused dialog would give
            // itself away at the second showing.
            shown.RichEdit1->selectAll();
            shown.RichEdit1->verticalScrollBar()->setValue(
                shown.RichEdit1->verticalScrollBar()->maximum());
            shown.OKBtn->click();
        });
        TOKRightDlg2().exec();
    }
    EXPECT_TRUE(first.isNull());
    ModalDriver<TOKRightDlg2> driver([&](TOKRightDlg2& shown) {
        EXPECT_FALSE(shown.RichEdit1->textCursor().hasSelection());
        EXPECT_EQ(shown.RichEdit1->verticalScrollBar()->value(), 0);
        EXPECT_TRUE(shown.OKBtn->hasFocus());
        shown.OKBtn->click();
    });
    TOKRightDlg2().exec();
}

TEST(DialogShowings, TwoAboutShowingsAreTwoFreshDialogs) {
    QPointer<TAboutBox> first;
    {
        ModalDriver<TAboutBox> driver([&](TAboutBox& shown) {
            first = &shown;
            EXPECT_EQ(shown.parent(), nullptr);
            shown.Comments->setText(QStringLiteral("changed"));
            shown.OKButton->click();
        });
        // The temporary dialog is destroyed at the end of this statement, after exec() has
        // returned, so first must be null below.
        TAboutBox().exec();
    }
    EXPECT_TRUE(first.isNull());
    ModalDriver<TAboutBox> driver([&](TAboutBox& shown) {
        EXPECT_NE(shown.Comments->text(), "changed");
        EXPECT_TRUE(shown.OKButton->hasFocus());
        shown.OKButton->click();
    });
    TAboutBox().exec();
}

} // namespace
