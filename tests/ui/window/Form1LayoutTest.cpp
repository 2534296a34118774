// The main window as it is built: its parts, their places at start and when
// the window is resized, their looks, the menu, the keyboard order and the
// settings of the non-visual parts.

#include "tests/support/CaseNames.h"
#include "tests/ui/window/Form1Fixture.h"
#include "ui/Application.h"
#include "ui/MemoLines.h"
#include "ui/ProductFacts.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>

namespace windowtest {
namespace {

using support::PrintTo;

// Builds the main window for each test and compares it with fixed expectations. Table-driven
// suites look children up by object name and check class, place and title look, while plain tests
// cover resizing, scrolling, drawing, menu and focus order. Geometry tests go through a fixture
// that shows the window and handles pending events first, since layouts settle only then. The last
// suites check the application's facts, the text of error boxes and the counting of lines in a
// text pane.
struct Part {
    const char* name;
    const char* className;
};

class PartTest : public Form1Test, public testing::WithParamInterface<Part> {};

// Looks the name up as a plain QObject, because the table mixes widgets with actions, a timer and
// the pinger. findChild searches the whole tree below the window, so a part may sit at any depth
// but must be a descendant.
TEST_P(PartTest, IsOwnedByTheWindowUnderItsName) {
    const QObject* part = form->findChild<QObject*>(GetParam().name);
    ASSERT_NE(part, nullptr);
    // inherits() walks the meta-object chain, so a subclass of the listed class passes too. On
    // failure the actual class name is printed.
    EXPECT_TRUE(part->inherits(GetParam().className)) << part->metaObject()->className();
}

INSTANTIATE_TEST_SUITE_P(
    Layout, PartTest,
    testing::Values(Part{"MainMenu1", "QMenuBar"}, Part{"File1", "QMenu"},
                    Part{"LoadHosts1", "QAction"}, Part{"SaveAs1", "QAction"},
                    Part{"Esit1", "QAction"}, Part{"Help1", "QMenu"}, Part{"Help2", "QAction"},
                    Part{"About1", "QAction"}, Part{"Ping1", "TPing"}, Part{"Timer2", "QTimer"},
                    Part{"Panel1", "QFrame"}, Part{"Panel2", "QFrame"}, Part{"Panel3", "QFrame"},
                    Part{"Panel4", "QFrame"}, Part{"Panel5", "QFrame"}, Part{"Label2", "QLabel"},
                    Part{"Label4", "QLabel"}, Part{"Label5", "QLabel"}, Part{"Image1", "QLabel"},
                    Part{"Memo1", "QPlainTextEdit"}, Part{"Memo2", "QPlainTextEdit"},
                    Part{"ListView1", "QTreeWidget"}, Part{"Splitter1", "QSplitter"},
                    Part{"Splitter2", "QSplitter"}, Part{"SCHHostPing", "QPushButton"},
                    Part{"Button5", "QPushButton"}, Part{"Button1", "QPushButton"},
                    Part{"Button2", "QPushButton"}, Part{"Button4", "QPushButton"},
                    Part{"dataloadbtn", "QPushButton"}, Part{"datasavebtn", "QPushButton"},
                    Part{"exportbtn", "QPushButton"}),
    support::CaseName());

// A control's place within the control that lays it out ("" is the
// window's client area).
struct Place {
    const char* name;
    const char* parent;
    // In pixels, as x, y, width, height relative to the parent's top left corner.
    QRect rect;
};

// Shows the window before the test body runs, for tests that need real geometry, scrolling or
// painting.
class ShownForm1Test : public Form1Test {
protected:
    void SetUp() override {
        Form1Test::SetUp();
        form->show();
        // Showing a window queues layout and paint work; without handling it here, the places read
        // later could be those from before the layout.
        QApplication::processEvents();
    }

    // Finds a control by object name, or gives the central widget for an empty name. An unknown
    // name gives null, and PlaceOf uses the result unchecked, so names in the tables must exist.
    QWidget* Widget(const char* name) const {
        return *name == '\0' ? form->centralWidget() : form->findChild<QWidget*>(name);
    }

    // Maps the control's origin into the named parent instead of reading its geometry(), which
    // would be relative to the direct parent. That lets Panel3 be measured against the client area
    // even with a splitter in between. The parent must be an ancestor of the control, as mapTo
    // requires.
    QRect PlaceOf(const char* name, const char* parent) const {
        QWidget* control = Widget(name);
        return QRect(control->mapTo(Widget(parent), QPoint(0, 0)), control->size());
    }
};

class PlaceTest : public ShownForm1Test, public testing::WithParamInterface<Place> {};

TEST_P(PlaceTest, AtStart) {
    EXPECT_EQ(PlaceOf(GetParam().name, GetParam().parent), GetParam().rect);
}

// The numbers fit together, so a change to one usually moves others. Down the window: 41 for
// Panel1, 292 for the upper panes, 3 for the splitter and 137 for Panel2 make 473. Across: 313 + 3
// + 340 make 656. Inside Panel2, a one-pixel border, 14, 91 and 30 and the lower border make 137.
INSTANTIATE_TEST_SUITE_P(
    Layout, PlaceTest,
    testing::Values(
        Place{"Panel1", "", {0, 0, 656, 41}}, Place{"SCHHostPing", "Panel1", {8, 10, 97, 25}},
        Place{"Button5", "Panel1", {111, 10, 97, 25}}, Place{"Panel2", "", {0, 336, 656, 137}},
        Place{"Label2", "Panel2", {1, 1, 654, 14}}, Place{"Memo1", "Panel2", {1, 15, 654, 91}},
        Place{"Button2", "Panel2", {619, 2, 30, 14}}, Place{"Panel5", "Panel2", {1, 106, 654, 30}},
        Place{"Image1", "Panel5", {1, 1, 652, 28}}, Place{"Panel3", "", {0, 41, 313, 292}},
        Place{"Label4", "Panel3", {1, 1, 311, 14}}, Place{"Memo2", "Panel3", {1, 15, 311, 276}},
        Place{"Button4", "Panel3", {205, 2, 30, 14}},
        Place{"dataloadbtn", "Panel3", {241, 2, 30, 14}},
        Place{"datasavebtn", "Panel3", {277, 2, 30, 14}}, Place{"Panel4", "", {316, 41, 340, 292}},
        Place{"Label5", "Panel4", {1, 1, 338, 14}}, Place{"ListView1", "Panel4", {1, 15, 338, 276}},
        Place{"Button1", "Panel4", {257, 2, 30, 14}},
        Place{"exportbtn", "Panel4", {293, 2, 40, 14}}),
    support::CaseName());

TEST_F(ShownForm1Test, ClientAreaAndSplittersAtStart) {
    EXPECT_EQ(form->centralWidget()->size(), QSize(656, 473));
    EXPECT_EQ(form->Splitter1->handleWidth(), 3);
    EXPECT_EQ(form->Splitter2->handleWidth(), 3);
    // Handle 1 is the one between the first two panes; QSplitter keeps handle 0 hidden. The cursor
    // shape also tells the direction: SplitVCursor belongs to a splitter dragged up and down,
    // SplitHCursor to one dragged sideways.
    EXPECT_EQ(form->Splitter1->handle(1)->cursor().shape(), Qt::SplitVCursor);
    EXPECT_EQ(form->Splitter2->handle(1)->cursor().shape(), Qt::SplitHCursor);
}

// Extra width goes to Panel4 (340 + 100 = 440) while Panel3 stays 313 wide. Extra height goes to
// both upper panes (292 + 60 = 352), so Panel2 keeps its 137 pixels and moves down from 336 to
// 396.
TEST_F(ShownForm1Test, ResizingTheWindowResizesOnlyTheOutputPane) {
    // Grows from the current size, because the window's own size also covers the menu bar; only
    // the difference matters to the expected places.
    form->resize(form->size() + QSize(100, 60));
    QApplication::processEvents();

    EXPECT_EQ(PlaceOf("Panel1", ""), QRect(0, 0, 756, 41));
    EXPECT_EQ(PlaceOf("Panel3", ""), QRect(0, 41, 313, 352));
    EXPECT_EQ(PlaceOf("Panel4", ""), QRect(316, 41, 440, 352));
    EXPECT_EQ(PlaceOf("Panel2", ""), QRect(0, 396, 756, 137));
    // The title strips' buttons keep their distance from the right edge.
    EXPECT_EQ(PlaceOf("Button1", "Panel4"), QRect(357, 2, 30, 14));
    // The gap to the right edge is 340 - 293 - 40 = 7 before and 440 - 393 - 40 = 7 after.
    EXPECT_EQ(PlaceOf("exportbtn", "Panel4"), QRect(393, 2, 40, 14));
    EXPECT_EQ(PlaceOf("Button2", "Panel2"), QRect(719, 2, 30, 14));
    // This one stays put, since Panel3 did not get wider.
    EXPECT_EQ(PlaceOf("datasavebtn", "Panel3"), QRect(277, 2, 30, 14));
}

// What the caption adds to the button's picture stays a pixel inside its frame.
TEST_F(ShownForm1Test, SmallButtonsCaptionsKeepClearOfTheirFrames) {
    // Finds the caption's pixels by grabbing each button twice, with and without its text, and
    // comparing the pictures. This needs no knowledge of font or style, as whatever differs
    // between the two was drawn by the caption.
    for (QPushButton* button : {form->Button1, form->Button2, form->Button4, form->dataloadbtn,
                                form->datasavebtn, form->exportbtn}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QImage captioned = button->grab().toImage();
        const QString caption = button->text();
        button->setText(QString());
        const QImage bare = button->grab().toImage();
        // Put back before the first assertion, so that the button has its caption again even if
        // the test stops there.
        button->setText(caption);
        // The loops below read the same coordinates from both pictures, so a difference in size
        // has to end the test.
        ASSERT_EQ(captioned.size(), bare.size());
        const int frame =
            button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        // With a frame of 1, a 30 by 14 button is cut by 2 on each side, which leaves x from 2 to
        // 27 and y from 2 to 11 for the caption.
        const QRect inside =
            captioned.rect().adjusted(frame + 1, frame + 1, -frame - 1, -frame - 1);
        int captionPixels = 0;
        for (int y = 0; y < captioned.height(); ++y)
            for (int x = 0; x < captioned.width(); ++x) {
                // The same in both pictures, so it belongs to the button itself and may lie
                // anywhere.
                if (captioned.pixel(x, y) == bare.pixel(x, y))
                    continue;
                ++captionPixels;
                EXPECT_TRUE(inside.contains(x, y)) << "caption at " << x << "," << y;
            }
        // Without this count, a button that draws no caption at all would pass the loop above.
        EXPECT_GT(captionPixels, 0) << "no caption drawn";
    }
}

TEST_F(ShownForm1Test, WindowAndPanesKeepTheirMinimumSizes) {
    // Asks for far less than the minimum; Qt then holds the window at its smallest permitted size.
    form->resize(10, 10);
    QApplication::processEvents();
    // Measured on the outer frame, so the limit of 300 includes title bar and borders where the
    // platform draws them.
    EXPECT_GE(form->frameGeometry().width(), 300);
    EXPECT_GE(form->frameGeometry().height(), 300);

    // Each splitter pushed as far as it goes, both ways.
    for (const QList<int>& sizes : {QList<int>{0, 10000}, QList<int>{10000, 0}}) {
        // QSplitter shares out the sizes in the space it has, and a 0 collapses a pane that may be
        // collapsed. The checks below therefore cover both the minimum size and the ban on
        // collapsing.
        form->Splitter1->setSizes(sizes);
        form->Splitter2->setSizes(sizes);
        QApplication::processEvents();
        for (QWidget* pane : {form->Panel2, form->Panel3, form->Panel4}) {
            EXPECT_GE(pane->width(), 70) << pane->objectName().toStdString();
            EXPECT_GE(pane->height(), 70) << pane->objectName().toStdString();
        }
    }
}

TEST_F(Form1Test, WindowAtStart) {
    EXPECT_EQ(form->windowTitle().toStdString(), std::string("Tarnwick - ") + kMakerUrl);
    EXPECT_EQ(form->menuWidget(), form->MainMenu1);
    // QFontInfo tells the font that was really found, while QFont would only repeat what was asked
    // for.
    EXPECT_EQ(QFontInfo(form->font()).pixelSize(), 11);
    // This attribute is set once a widget gets a cursor of its own, so it is clear as long as no
    // busy look has been applied.
    EXPECT_FALSE(form->testAttribute(Qt::WA_SetCursor));
    EXPECT_TRUE(form->SCHHostPing->isEnabled());
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 0);
    // Lists the sizes the icon holds, so each of the three must come as a picture of its own and
    // not by scaling another.
    const QList<QSize> iconSizes = form->windowIcon().availableSizes();
    for (QSize size : {QSize(16, 16), QSize(32, 32), QSize(48, 48)})
        EXPECT_TRUE(iconSizes.contains(size)) << size.width();
}

TEST_F(Form1Test, NonVisualPartsAtStart) {
    // Parented to the window, so Qt deletes the pinger together with it.
    EXPECT_EQ(form->Ping1->parent(), form.get());
    EXPECT_EQ(form->Ping1->Size(), 56);
    EXPECT_EQ(form->Ping1->Timeout(), 1000);
    EXPECT_EQ(form->Ping1->TTL(), 64);
    EXPECT_EQ(form->Ping1->Flags(), 0);
    // The window hooks up three of the pinger's events while it is being built; OnDisplay stays
    // unset.
    EXPECT_TRUE(form->Ping1->OnEchoRequest && form->Ping1->OnEchoReply &&
                form->Ping1->OnDnsLookupDone);
    EXPECT_FALSE(form->Ping1->OnDisplay);

    // The timer drives a run over the host list, so it must rest until a run is started.
    EXPECT_FALSE(form->Timer2->isActive());
    EXPECT_EQ(form->Timer2->interval(), 500);
    // Qt's default coarse timer may be off by 5 percent, which is 25 ms at this interval; a
    // precise timer is not given that slack.
    EXPECT_EQ(form->Timer2->timerType(), Qt::PreciseTimer);

    // Made at their first use (Form1FilesTest).
    EXPECT_EQ(form->OpenDialog1, nullptr);
    EXPECT_EQ(form->SaveDialog1, nullptr);
}

struct Title {
    const char* name;
    const char* text;
    QColor background;
    // When false, the caption is expected in the window's ordinary text colour, whatever the
    // desktop's palette makes that.
    bool whiteText;
};

class TitleTest : public Form1Test, public testing::WithParamInterface<Title> {};

// Reads the colours through the label's own background and foreground roles, so the check does not
// depend on which palette roles the window uses for them.
TEST_P(TitleTest, ShowsItsCaptionOnItsColour) {
    const auto* label = form->findChild<QLabel*>(GetParam().name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromLatin1(GetParam().text));
    // Without this, Qt would leave the label transparent and the palette's background colour would
    // never be painted.
    EXPECT_TRUE(label->autoFillBackground());
    EXPECT_EQ(label->palette().color(label->backgroundRole()), GetParam().background);
    const QColor text = label->palette().color(label->foregroundRole());
    EXPECT_EQ(text, GetParam().whiteText ? QColor(Qt::white)
                                         : form->palette().color(QPalette::WindowText));
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(QFontInfo(label->font()).pixelSize(), 12);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, TitleTest,
    testing::Values(Title{"Label2", "  Activity", QColor(0x6B, 0x6B, 0x97), true},
                    Title{"Label4", "  Target Devices", QColor(0xA6, 0xCA, 0xF0), false},
                    Title{"Label5", "  Output", QColor(0xC0, 0xDC, 0xC0), false}),
    support::CaseName());

TEST_F(Form1Test, PanesLookAndBehaveAsTheirKindAsks) {
    // The desktop's fixed font, in which "=" and "-" differ.
    const QFontInfo fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Both sides go through QFontInfo, so the families that were really found are compared; the
    // requested name may be just an alias.
    EXPECT_EQ(QFontInfo(form->Memo1->font()).family(), fixed.family());
    EXPECT_TRUE(QFontInfo(form->Memo1->font()).fixedPitch());
    EXPECT_EQ(QFontInfo(form->Memo1->font()).pixelSize(), 11);
    EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    // The Activity log accepts typing, unlike the cells of the result table.
    EXPECT_FALSE(form->Memo1->isReadOnly());

    EXPECT_EQ(form->Memo2->font(), form->font());
    EXPECT_EQ(form->Memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form->Memo2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form->Memo2->lineWrapMode(), QPlainTextEdit::NoWrap);

    QTreeWidget* list = form->ListView1;
    // Has to stop the test on a mismatch, because the loop below reads four columns.
    ASSERT_EQ(list->columnCount(), 4);
    const char* headers[] = {"IP Address", "Target", "Hostname", "Status"};
    // Together 357 pixels, more than the 338 the table has when the window opens.
    const int widths[] = {93, 87, 77, 100};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(list->headerItem()->text(column), QString::fromLatin1(headers[column]));
        EXPECT_EQ(list->columnWidth(column), widths[column]);
    }
    EXPECT_FALSE(list->isHeaderHidden());
    EXPECT_FALSE(list->rootIsDecorated());
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);

    EXPECT_EQ(form->Panel5->palette().color(form->Panel5->backgroundRole()), QColor(Qt::white));
    EXPECT_TRUE(form->Panel5->autoFillBackground());
    // The picture is smaller than its label, which is 652 by 28 at start. Since it is neither
    // scaled nor centred, it sits at the top left and the white strip shows around it.
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(361, 24));
    EXPECT_EQ(form->Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_FALSE(form->Image1->hasScaledContents());
    EXPECT_EQ(form->Image1->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(form->Image1->toolTip(), QString::fromLatin1(kMakerUrl));
}

// Rows appended one at a time to the shown table are laid out as a layout
// of the whole table lays them out: in place, scrolled to, selectable.
TEST_F(ShownForm1Test, AppendedRowsAreLaidOutAsTheWholeTableWouldBe) {
    // Records where incremental layout puts the rows, then forces a full layout and expects the
    // same result.
    QTreeWidget* list = form->ListView1;
    // Handles events after each single row, so that the view lays the rows out one by one and not
    // in one batch. The tree takes ownership of the new items.
    auto append = [&](int count) {
        for (int i = 0; i < count; ++i) {
            list->addTopLevelItem(new QTreeWidgetItem(
                {QString::number(list->topLevelItemCount()), "t", "h", "Success"}));
            QApplication::processEvents();
        }
    };
    // The rectangles are relative to the viewport, so they change with the scroll position as well
    // as with row heights. The scroll bar's maximum is added to catch a wrong total height.
    auto places = [&] {
        QList<QRect> rects;
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            rects << list->visualItemRect(list->topLevelItem(row));
        return std::make_pair(rects, list->verticalScrollBar()->maximum());
    };
    // The second round starts from a table emptied by Button1, to show that clearing leaves no old
    // layout behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "appended" : "appended after Clear");
        // In a table 276 pixels high, 60 rows would have to be under 5 pixels each to fit, so the
        // view must scroll.
        append(60);
        list->scrollToBottom();
        QApplication::processEvents();
        // Taken before doItemsLayout(), which would otherwise replace the very layout under test.
        const auto appended = places();
        const QPoint last = list->visualItemRect(list->topLevelItem(59)).center();
        EXPECT_TRUE(list->viewport()->rect().contains(last)) << "not scrolled to";
        // The reverse lookup, from a point to a row, must agree with the rectangle; mouse clicks
        // depend on it.
        EXPECT_EQ(list->itemAt(last), list->topLevelItem(59));
        list->doItemsLayout(); // the whole table afresh
        EXPECT_EQ(places(), appended);
        list->setCurrentItem(list->topLevelItem(59));
        EXPECT_TRUE(list->topLevelItem(59)->isSelected());
        form->Button1->click();
        EXPECT_EQ(list->topLevelItemCount(), 0);
    }
}

// What the screen shows of the table after each appended row, while rows
// fill it, once it is full, scrolled to its end and after Clear, is what a
// fresh drawing of it shows: no row is left undrawn.
TEST_F(ShownForm1Test, AppendedRowsAreDrawnOnTheScreen) {
    QTreeWidget* list = form->ListView1;
    QWidget* viewport = list->viewport();
    // Compares two pictures of the same area: what the screen holds now, and what grab() gets by
    // painting the viewport afresh. A row that was added but never repainted shows up as a
    // difference.
    auto shownAsDrawn = [&] {
        const QRect place(viewport->mapTo(form.get(), QPoint(0, 0)), viewport->size());
        // grabWindow counts from the window's top left corner, hence the mapping of the viewport's
        // place into the form. Both pictures are brought to one format, since images of different
        // formats may compare unequal with the same content.
        const QImage shown =
            form->screen()
                ->grabWindow(form->winId(), place.x(), place.y(), place.width(), place.height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        return shown == viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto expectShownAsDrawn = [&](const char* when) {
        SCOPED_TRACE(testing::Message() << when << ", row " << list->topLevelItemCount());
        // Painting follows in later events, so the comparison is passed on as a condition with a
        // second to come true and is not made just once.
        support::RunEventsUntil(shownAsDrawn, std::chrono::seconds(1));
    };
    auto append = [&](int count, const char* when) {
        for (int i = 0; i < count; ++i) {
            list->addTopLevelItem(new QTreeWidgetItem(
                {QString::number(list->topLevelItemCount()), "t", "h", "Success"}));
            expectShownAsDrawn(when);
        }
    };
    append(30, "filling");
    list->scrollToBottom();
    // The view is now at its end, so these rows arrive below the visible part.
    append(3, "scrolled to the end");
    // A scroll step can reuse pixels already on the screen, which is another way for a row to be
    // left undrawn.
    list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    expectShownAsDrawn("scrolled on");
    form->Button1->click();
    append(3, "after Clear");
}

// editItem asks for an editor directly, so the edit triggers do not decide here. It is refused
// because a QTreeWidgetItem is not editable unless its flags say so. An editor would have been a
// QLineEdit somewhere below the table.
TEST_F(Form1Test, ResultCellsCannotBeEdited) {
    form->show();
    form->ListView1->addTopLevelItem(new QTreeWidgetItem({"a", "b", "c", "d"}));
    QTreeWidgetItem* item = form->ListView1->topLevelItem(0);
    form->ListView1->editItem(item, 0);
    EXPECT_EQ(form->ListView1->findChild<QLineEdit*>(), nullptr);
}

TEST_F(Form1Test, MenuHasItsEntriesInOrderWithoutShortcuts) {
    const QList<QAction*> menus = form->MainMenu1->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->menu(), form->File1);
    EXPECT_EQ(menus[1]->menu(), form->Monitor1);
    EXPECT_EQ(menus[2]->menu(), form->Help1);
    EXPECT_EQ(form->File1->title(), "File");
    EXPECT_EQ(form->Monitor1->title(), "Monitor");
    EXPECT_EQ(form->Help1->title(), "Help");
    // Whole lists are compared, so an additional entry or a separator in any of these menus fails
    // the test as well.
    const std::vector<std::pair<QMenu*, std::vector<QAction*>>> entries = {
        {form->File1, {form->LoadHosts1, form->SaveAs1, form->Esit1}},
        {form->Monitor1, {form->MonitorHosts1}},
        {form->Help1, {form->Help2, form->About1}}};
    for (const auto& [menu, actions] : entries)
        EXPECT_EQ(menu->actions(), QList<QAction*>(actions.begin(), actions.end()));
    const std::vector<std::pair<QAction*, const char*>> texts = {
        {form->LoadHosts1, "Load Hosts"},
        {form->SaveAs1, "Save Hosts"},
        {form->Esit1, "Exit"},
        {form->MonitorHosts1, "Monitor Hosts..."},
        {form->Help2, "Help"},
        {form->About1, "About"}};
    for (const auto& [action, text] : texts) {
        // An exact comparison, so a mnemonic marked with "&" would fail here too.
        EXPECT_EQ(action->text(), QString::fromLatin1(text));
        EXPECT_TRUE(action->shortcut().isEmpty()) << text;
        EXPECT_FALSE(action->isSeparator());
    }
}

// Walks Qt's focus chain, which is a ring through the widgets of the window, starting at Button5.
TEST_F(Form1Test, KeyboardOrder) {
    EXPECT_EQ(form->Panel5->focusPolicy(), Qt::NoFocus) << "a panel is no tab stop";
    const std::vector<QWidget*> expected = {form->Button5,     form->SCHHostPing, form->Memo1,
                                            form->Button2,     form->Memo2,       form->Button4,
                                            form->dataloadbtn, form->datasavebtn, form->ListView1,
                                            form->Button1,     form->exportbtn};
    std::vector<QWidget*> order;
    QWidget* widget = form->Button5;
    do {
        // The chain also holds panels, scroll bars and other inner widgets; those are passed over
        // and only the relative order of the listed controls counts.
        if (std::find(expected.begin(), expected.end(), widget) != expected.end())
            order.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != form->Button5 && order.size() < expected.size());
    EXPECT_EQ(order, expected);
    // Tab leaves a text pane rather than typing into it.
    for (QPlainTextEdit* memo : {form->Memo1, form->Memo2}) {
        // Sent straight to the pane, so no focus is needed. A pane that took Tab as input would
        // now contain a tab character.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
        QCoreApplication::sendEvent(memo, &tab);
        EXPECT_EQ(memo->toPlainText(), "") << memo->objectName().toStdString();
    }
}

TEST(ApplicationTest, CarriesTheProgramsFacts) {
    EXPECT_EQ(QCoreApplication::applicationName(), "Tarnwick");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.0.0.0");
    EXPECT_EQ(QCoreApplication::organizationName(), "Quillmere");
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(TApplication::Title(), "Tarnwick");
    // Unset, the display name follows the application's name, and Qt adds
    // nothing to the windows' titles.
    QCoreApplication::setApplicationName("probe");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "probe");
    // The application object is shared by the tests in this program, and others expect this name.
    QCoreApplication::setApplicationName("Tarnwick");
}

struct BoxText {
    const char* name;
    const char* message;
    const char* shown;
};

class ErrorBoxTextTest : public testing::TestWithParam<BoxText> {};

// A full stop is added when the last character sorts after "." itself, which is 0x2E. So "/"
// (0x2F), digits and letters get one, while "-" (0x2D), ")" (0x29), a blank (0x20) and "." do not.
// An empty message stays empty.
TEST_P(ErrorBoxTextTest, AppendsAFullStopAfterCharactersSortingAfterIt) {
    EXPECT_EQ(ErrorBoxText(QString::fromLatin1(GetParam().message)),
              QString::fromLatin1(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Application, ErrorBoxTextTest,
    testing::Values(BoxText{"Letter", "Unable to get ping handle", "Unable to get ping handle."},
                    BoxText{"Digit", "error #10004", "error #10004."},
                    BoxText{"Slash", "a/", "a/."}, BoxText{"FullStop", "Done.", "Done."},
                    BoxText{"ClosingParenthesis", "(x)", "(x)"}, BoxText{"Hyphen", "a -", "a -"},
                    BoxText{"Blank", "a ", "a "}, BoxText{"Empty", "", ""}),
    support::CaseName());

struct Count {
    const char* name;
    const char* text;
    int32_t lines;
};

class LineCountTest : public Form1Test, public testing::WithParamInterface<Count> {};

// The pane turns "\r\n", "\n" and a lone "\r" alike into line ends. "a\n\n" becomes three lines,
// "a", "" and "", of which the empty last one is left out, giving 2. An empty pane holds one empty
// line and so counts 0, while a single blank is a line.
TEST_P(LineCountTest, LeavesOutAnEmptyLastLine) {
    form->Memo2->setPlainText(QString::fromLatin1(GetParam().text));
    EXPECT_EQ(LineCount(*form->Memo2), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    MemoLines, LineCountTest,
    testing::Values(Count{"Empty", "", 0}, Count{"OneLine", "a", 1},
                    Count{"OneLineEnded", "a\r\n", 1}, Count{"LoneLineEnd", "\n", 1},
                    Count{"TwoLines", "a\r\nb", 2}, Count{"EmptyLineBetween", "a\n\nb", 3},
                    Count{"EmptyLineBeforeTheEnd", "a\n\n", 2}, Count{"BlankLine", " ", 1},
                    Count{"LoneCarriageReturns", "a\rb\r", 2}),
    support::CaseName());

} // namespace
} // namespace windowtest
