// The main window's parts and their settings, at 96 dots per inch; Qt scales
// logical pixels with the screen.

#include "ui/Unit1.h"

#include "ui/Application.h"
#include "ui/GridLines.h"
#include "ui/ProductFacts.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// The area below the menu bar. Its height is the sum of the strip, the upper panes, a splitter and
// the Activity pane: 41 + 292 + 3 + 137 = 473.
constexpr QSize kClientSize{656, 473};
constexpr QSize kMinimumWindowSize{300, 300};
constexpr QSize kMinimumPaneSize{70, 70};
constexpr int kTopStripHeight = 41;
constexpr int kActivityPaneHeight = 137;
constexpr int kTargetDevicesPaneWidth = 313;
constexpr int kSplitterWidth = 3;
constexpr int kTitleHeight = 14;
constexpr int kBannerStripHeight = 30;
constexpr int kWindowFontPixels = 11; // Tahoma 8 point
constexpr int kTitleFontPixels = 12;  // Tahoma 9 point
constexpr int kSmallestCaptionPixels = 6;

QFont TahomaFont(int pixels, bool bold = false) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Courier 8 point: the desktop's own fixed font, whose "=" and "-" differ,
// at the same size.
QFont FixedFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(kWindowFontPixels);
    return font;
}

// Starts from the widget's present palette and changes one role, so that several calls on the same
// widget add up.
void FillWith(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// A panel with its one-pixel raised bevel; a layout inside keeps clear of it.
QFrame* NewPanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

// The layout installs itself on the panel, so this may be called only once for each panel. Without
// margins and spacing the title strip, the control and the bevel meet without gaps.
QVBoxLayout* StackIn(QWidget* panel) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// The texts carry two leading spaces as their indent from the left edge.
QLabel* NewTitle(QWidget* parent, const char* name, const char* text, const QColor& background,
                 const QColor& textColour) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(TahomaFont(kTitleFontPixels, true));
    // Without this the label would not paint its own background, and the strip's colour would not
    // show.
    label->setAutoFillBackground(true);
    FillWith(label, QPalette::Window, background);
    FillWith(label, QPalette::WindowText, textColour);
    label->setFixedHeight(kTitleHeight);
    label->setMinimumWidth(1); // the title may be cut, the pane keeps its minimum
    return label;
}

// The geometry is in the parent's coordinates and no layout manages the button, so it stays there
// until something moves it.
QPushButton* NewButton(QWidget* parent, const char* name, const char* caption,
                       const QRect& geometry) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

// Keeps a control at its distance from the right edge of its parent, as a
// control anchored to the top and the right does.
class RightAnchor : public QObject {
public:
    // The control is also this object's parent, so the anchor lives as long as the control and
    // needs no other owner. The margin comes from the designed width, not the parent's present
    // one, which is not laid out yet: for Button2 it is 656 - 619 - 30 = 7. The control must
    // already have its geometry and its parent.
    RightAnchor(QWidget* control, int designedParentWidth)
        : QObject(control)
        , control_(control)
        , margin_(designedParentWidth - control->x() - control->width()) {
        control->parentWidget()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // In a pane 800 pixels wide, Button2 goes to 800 - 7 - 30 = 763; its height above the
        // title does not change.
        if (event->type() == QEvent::Resize)
            control_->move(control_->parentWidget()->width() - margin_ - control_->width(),
                           control_->y());
        // The resize must still reach the parent, whose own layout depends on it.
        return false;
    }

private:
    QWidget* control_;
    int margin_;
};

// Whether the caption, as the style centres it, keeps a pixel clear of the
// button's frame.
bool CaptionFits(const QPushButton& button, const QFont& font) {
    const QFontMetrics metrics(font);
    const int frame = button.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
    // With a frame of 2, each side loses 3 pixels: a button of 30 by 14 leaves 24 by 8 for the
    // glyphs.
    const QRect inside = button.rect().adjusted(frame + 1, frame + 1, -frame - 1, -frame - 1);
    const QRect line = QStyle::alignedRect(
        Qt::LeftToRight, Qt::AlignCenter,
        QSize(metrics.horizontalAdvance(button.text()), metrics.height()), button.rect());
    // The tight rectangle is measured from the baseline's origin, so it is moved down by the
    // ascent as well as to the line's corner. It holds the glyphs' ink only; the full line height
    // would reject sizes that in fact fit.
    const QRect glyphs = metrics.tightBoundingRect(button.text())
                             .translated(line.left(), line.top() + metrics.ascent());
    return inside.contains(glyphs);
}

// The small buttons' captions in the largest size that clears their frames.
void FitCaptions(const std::vector<QPushButton*>& buttons) {
    // One size for all the buttons, so the tightest caption decides for the others too.
    int pixels = kWindowFontPixels;
    auto fitsAll = [&](const QFont& font) {
        return std::all_of(buttons.begin(), buttons.end(),
                           [&](QPushButton* button) { return CaptionFits(*button, font); });
    };
    // Goes down pixel by pixel from 11. At 6 the search ends whether the captions fit or not, so
    // the size never falls below that.
    while (pixels > kSmallestCaptionPixels && !fitsAll(TahomaFont(pixels)))
        --pixels;
    for (QPushButton* button : buttons)
        button->setFont(TahomaFont(pixels));
}

// A title strip's small button: over the right end of the title, anchored.
QPushButton* NewTitleButton(QWidget* pane, int designedPaneWidth, const char* name,
                            const char* caption, const QRect& geometry) {
    QPushButton* button = NewButton(pane, name, caption, geometry);
    // Looks unowned, but the button is its parent and deletes it.
    new RightAnchor(button, designedPaneWidth);
    // The button overlaps the title label, its sibling, and must be above it to be seen and
    // clicked.
    button->raise();
    return button;
}

// Memos and the list keep no minimum of their own beyond the pane's.
void LetShrink(QWidget* control) {
    // An explicit minimum takes the place of the control's own size hint, which could otherwise
    // keep the pane from shrinking to its 70 pixels.
    control->setMinimumSize(1, 1);
}

// Made without a parent; the splitter or layout it is added to later takes it over.
QSplitter* NewSplitter(Qt::Orientation orientation, const char* name) {
    auto* splitter = new QSplitter(orientation);
    splitter->setObjectName(name);
    splitter->setHandleWidth(kSplitterWidth);
    // Dragging the handle stops at a pane's minimum size instead of folding the pane away.
    splitter->setChildrenCollapsible(false);
    return splitter;
}

} // namespace

// The order matters. The font is set before the children exist, so they inherit it; every part
// must exist before its events are bound; the tab order needs all controls in the same window,
// which BuildPanes brings about at its end; and the captions are fitted once the buttons have
// their geometry.
TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent) {
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("Tarnwick - ") + QString::fromLatin1(kMakerUrl));
    setFont(TahomaFont(kWindowFontPixels));
    BuildMenu();
    BuildPanes();
    BuildNonVisualParts();
    SetTabOrder();
    BindEvents();
    FitCaptions({Button1, Button2, Button4, dataloadbtn, datasavebtn, exportbtn});
    setMinimumSize(kMinimumWindowSize);
    // The menu bar takes its height from the window, so it is added here to leave the panes their
    // full 473 pixels.
    resize(kClientSize + QSize(0, MainMenu1->sizeHint().height()));
}

void TForm1::BuildMenu() {
    // QMainWindow makes the bar at the first call and owns it.
    MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    // Otherwise the bar would inherit the window's Tahoma, set just before.
    MainMenu1->setFont(QApplication::font(MainMenu1)); // the menus keep the system's font
    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    File1->setObjectName("File1");
    LoadHosts1 = File1->addAction(QStringLiteral("Load Hosts"));
    LoadHosts1->setObjectName("LoadHosts1");
    SaveAs1 = File1->addAction(QStringLiteral("Save Hosts"));
    SaveAs1->setObjectName("SaveAs1");
    Esit1 = File1->addAction(QStringLiteral("Exit"));
    Esit1->setObjectName("Esit1");
    Monitor1 = MainMenu1->addMenu(QStringLiteral("Monitor"));
    Monitor1->setObjectName("Monitor1");
    MonitorHosts1 = Monitor1->addAction(QStringLiteral("Monitor Hosts..."));
    MonitorHosts1->setObjectName("MonitorHosts1");
    Help1 = MainMenu1->addMenu(QStringLiteral("Help"));
    Help1->setObjectName("Help1");
    Help2 = Help1->addAction(QStringLiteral("Help"));
    Help2->setObjectName("Help2");
    About1 = Help1->addAction(QStringLiteral("About"));
    About1->setObjectName("About1");
}

void TForm1::BuildTopStrip() {
    // No parent yet: the four main panels get theirs when BuildPanes adds them to a splitter or a
    // layout.
    Panel1 = NewPanel(nullptr, "Panel1");
    Panel1->setFixedHeight(kTopStripHeight);
    SCHHostPing = NewButton(Panel1, "SCHHostPing", "Ping Hosts", QRect(8, 10, 97, 25));
    Button5 = NewButton(Panel1, "Button5", "Ping Single Host", QRect(111, 10, 97, 25));
}

void TForm1::BuildActivityPane() {
    Panel2 = NewPanel(nullptr, "Panel2");
    Panel2->setMinimumSize(kMinimumPaneSize);
    Label2 = NewTitle(Panel2, "Label2", "  Activity", QColor(107, 107, 151), Qt::white);
    Memo1 = new QPlainTextEdit(Panel2);
    Memo1->setObjectName("Memo1");
    Memo1->setFont(FixedFont());
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control, as everywhere else in the window.
    Memo1->setTabChangesFocus(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LetShrink(Memo1);

    Panel5 = NewPanel(Panel2, "Panel5");
    Panel5->setFixedHeight(kBannerStripHeight);
    Panel5->setAutoFillBackground(true);
    FillWith(Panel5, QPalette::Window, Qt::white);
    Image1 = new QLabel(Panel5);
    Image1->setObjectName("Image1");
    Image1->setPixmap(QPixmap(QStringLiteral(":/banner.png")));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The picture's size would otherwise count as the label's wish and hold the pane at the
    // banner's width. Ignored, the label takes what the strip gives and cuts the picture at the
    // right and the bottom.
    Image1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->setToolTip(QString::fromLatin1(kMakerUrl));
    StackIn(Panel5)->addWidget(Image1);

    QVBoxLayout* layout = StackIn(Panel2);
    layout->addWidget(Label2);
    // Only the memo has a stretch factor, so it takes all the height that the title and the banner
    // strip leave.
    layout->addWidget(Memo1, 1);
    layout->addWidget(Panel5);
    Button2 =
        NewTitleButton(Panel2, kClientSize.width(), "Button2", "Clear", QRect(619, 2, 30, 14));
}

void TForm1::BuildTargetDevicesPane() {
    Panel3 = NewPanel(nullptr, "Panel3");
    Panel3->setMinimumSize(kMinimumPaneSize);
    Label4 = NewTitle(Panel3, "Label4", "  Target Devices", QColor(166, 202, 240),
                      palette().color(QPalette::WindowText));
    Memo2 = new QPlainTextEdit(Panel3);
    Memo2->setObjectName("Memo2");
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo2->setTabChangesFocus(true);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LetShrink(Memo2);
    QVBoxLayout* layout = StackIn(Panel3);
    layout->addWidget(Label4);
    layout->addWidget(Memo2, 1);
    // The designed width gives the three buttons their distances from the right edge: 78 for
    // Clear, 42 for Load and 6 for Save.
    const int width = kTargetDevicesPaneWidth;
    Button4 = NewTitleButton(Panel3, width, "Button4", "Clear", QRect(205, 2, 30, 14));
    dataloadbtn = NewTitleButton(Panel3, width, "dataloadbtn", "Load", QRect(241, 2, 30, 14));
    datasavebtn = NewTitleButton(Panel3, width, "datasavebtn", "Save", QRect(277, 2, 30, 14));
}

void TForm1::BuildOutputPane() {
    Panel4 = NewPanel(nullptr, "Panel4");
    Panel4->setMinimumSize(kMinimumPaneSize);
    Label5 = NewTitle(Panel4, "Label5", "  Output", QColor(192, 220, 192),
                      palette().color(QPalette::WindowText));
    ListView1 = new TResultList(Panel4);
    ListView1->setObjectName("ListView1");
    ListView1->setHeaderLabels({QStringLiteral("IP Address"), QStringLiteral("Target"),
                                QStringLiteral("Hostname"), QStringLiteral("Status")});
    // The columns keep their widths when the pane grows. Together they take 93 + 87 + 77 + 100 =
    // 357 pixels, more than the pane's designed 340.
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->setSectionsMovable(false);
    const int widths[] = {93, 87, 77, 100};
    for (int column = 0; column < 4; ++column)
        ListView1->setColumnWidth(column, widths[column]);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    // Lets Qt measure one row for all of them, which holds only while no row is taller than the
    // others.
    ListView1->setUniformRowHeights(true);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list does not take ownership of a delegate; being its child is what gets it deleted.
    ListView1->setItemDelegate(new GridLinesDelegate(ListView1));
    LetShrink(ListView1);
    QVBoxLayout* layout = StackIn(Panel4);
    layout->addWidget(Label5);
    layout->addWidget(ListView1, 1);
    // What the Target Devices pane and the handle leave: 656 - 313 - 3 = 340. Button1 so keeps 53
    // pixels from the right edge and exportbtn 7.
    const int width = kClientSize.width() - kTargetDevicesPaneWidth - kSplitterWidth;
    Button1 = NewTitleButton(Panel4, width, "Button1", "Clear", QRect(257, 2, 30, 14));
    exportbtn = NewTitleButton(Panel4, width, "exportbtn", "Export", QRect(293, 2, 40, 14));
}

// The top strip keeps its height, the Activity pane its height and the
// Target Devices pane its width; the Output pane takes the rest.
void TForm1::BuildPanes() {
    BuildTopStrip();
    BuildActivityPane();
    BuildTargetDevicesPane();
    BuildOutputPane();

    // The two upper panes share a splitter, which then becomes the upper half of Splitter1.
    // Stretch factors and sizes go by index, so they follow the order of the addWidget calls.
    Splitter2 = NewSplitter(Qt::Horizontal, "Splitter2");
    Splitter2->addWidget(Panel3);
    Splitter2->addWidget(Panel4);
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    const int clientWidth = kClientSize.width();
    Splitter2->setSizes(
        {kTargetDevicesPaneWidth, clientWidth - kTargetDevicesPaneWidth - kSplitterWidth});

    Splitter1 = NewSplitter(Qt::Vertical, "Splitter1");
    Splitter1->addWidget(Splitter2);
    Splitter1->addWidget(Panel2);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    // 473 - 41 = 432 pixels remain below the strip; less the handle's 3 and the Activity pane's
    // 137, the upper panes get 292.
    const int belowStrip = kClientSize.height() - kTopStripHeight;
    Splitter1->setSizes({belowStrip - kSplitterWidth - kActivityPaneHeight, kActivityPaneHeight});

    auto* client = new QWidget(this);
    QVBoxLayout* layout = StackIn(client);
    layout->addWidget(Panel1);
    layout->addWidget(Splitter1, 1);
    // The window takes the widget over, and with it all the panes: from here on they belong to one
    // window.
    setCentralWidget(client);
}

// The file dialogs are made when first needed (TForm1::FileDialog).
void TForm1::BuildNonVisualParts() {
    Ping1 = new TPing(this);
    Ping1->setObjectName("Ping1");
    Ping1->SetSize(56);
    Ping1->SetTimeout(1000);
    Ping1->SetTTL(64);
    Ping1->SetFlags(0);

    // Only set up here, with a tick every half second; nothing starts it yet.
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(500);
    // Each tick is due a whole interval after the last one was due, not
    // after it ran, so a run does not drift.
    Timer2->setTimerType(Qt::PreciseTimer);
}

// Panel5 comes after Button2 too, but a panel is no tab stop.
void TForm1::SetTabOrder() {
    // Each call puts the second control right after the first, so the pairs must be linked from
    // front to back: 11 controls, 10 calls.
    QWidget* order[] = {Button5,     SCHHostPing, Memo1,     Button2, Memo2,    Button4,
                        dataloadbtn, datasavebtn, ListView1, Button1, exportbtn};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TForm1::BindEvents() {
    // Puts each handler behind RunHandler, so that an exception does not unwind through Qt's
    // signal code. The inner lambda holds its own copy of the handler, as the parameter is gone
    // when the signal comes. With this window as the context, the connection ends when the window
    // does.
    auto bind = [this](auto* sender, auto signal, std::function<void()> handler) {
        connect(sender, signal, this, [handler] { TApplication::RunHandler(handler); });
    };
    bind(SCHHostPing, &QPushButton::clicked, [this] { SCHHostPingClick(SCHHostPing); });
    bind(Button5, &QPushButton::clicked, [this] { Button5Click(Button5); });
    bind(Button1, &QPushButton::clicked, [this] { Button1Click(Button1); });
    bind(Button2, &QPushButton::clicked, [this] { Button2Click(Button2); });
    bind(Button4, &QPushButton::clicked, [this] { Button4Click(Button4); });
    bind(Esit1, &QAction::triggered, [this] { Esit1Click(Esit1); });
    bind(Timer2, &QTimer::timeout, [this] { Timer2Due(); });
    // The menu entry and the title button run the same handler and differ only in the sender they
    // pass; saving is bound likewise.
    bind(LoadHosts1, &QAction::triggered, [this] { LoadHostsClick(LoadHosts1); });
    bind(dataloadbtn, &QPushButton::clicked, [this] { LoadHostsClick(dataloadbtn); });
    bind(SaveAs1, &QAction::triggered, [this] { SaveAs1Click(SaveAs1); });
    bind(datasavebtn, &QPushButton::clicked, [this] { SaveAs1Click(datasavebtn); });
    bind(exportbtn, &QPushButton::clicked, [this] { SaveRespondingClientsAs1Click(exportbtn); });
    bind(Help2, &QAction::triggered, [this] { Help2Click(Help2); });
    bind(About1, &QAction::triggered, [this] { About1Click(About1); });
    bind(MonitorHosts1, &QAction::triggered, [this] { MonitorHostsClick(MonitorHosts1); });
    // These are function members rather than signals, so they are assigned directly and bypass
    // bind.
    Ping1->OnEchoRequest = [this](QObject* Sender, TObject* Icmp) {
        Ping1EchoRequest(Sender, Icmp);
    };
    Ping1->OnEchoReply = [this](QObject* Sender, TObject* Icmp, int32_t Status) {
        Ping1EchoReply(Sender, Icmp, Status);
    };
    Ping1->OnDnsLookupDone = [this](QObject* Sender, uint16_t Error) {
        Ping1DnsLookupDone(Sender, Error);
    };
    // A label and a frame have no click signal, so the window watches their events itself.
    Image1->installEventFilter(this);
    Panel5->installEventFilter(this);
}
