/*
 * Runs the monitor window, from its controls to the probing behind them. Start builds a
 * ProbeSession for hosts_; a timer then drains its outcomes into batch_, which passes to the path
 * pane, the recording, the in-memory history and the table model, and a snapshot gives the state
 * changes that are logged, notified and handed to the command runner. A null session_ means
 * stopped. A null recording_ means no history file is being written, which also decides which
 * hosts history_ holds and where an export reads. range_ and panMs_ choose whether the chart draws
 * from memory or from a view loaded out of the file.
 */
#include "ui/monitor/MonitorWindow.h"

#include "engine/Privilege.h"
#include "probe/HostList.h"
#include "ui/ProductFacts.h"
#include "ui/WholeFile.h"
#include "ui/monitor/Alerts.h"
#include "ui/monitor/CommandRunner.h"
#include "ui/monitor/HistoryRecording.h"
#include "ui/monitor/MonitorExport.h"
#include "ui/monitor/PathPane.h"
#include "ui/monitor/Placement.h"
#include "ui/monitor/ProbeSession.h"
#include "ui/monitor/RttChart.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

namespace monitor {

namespace {

// The log pane drops its oldest lines beyond this many, so a long run does not grow it without
// end.
constexpr int kLogLines = 10000;
constexpr QSize kDefaultSize{1100, 720};
constexpr int kFigureColumnWidth = 72;
constexpr int kHeadingPadding = 16;
constexpr int kNameColumnWidth = 110;
constexpr int kCommandWidth = 180;

// Converts to UTF-8, keeping order, count and duplicates. The ids a session gives for these
// strings are later set beside hosts_ itself, so nothing may be filtered or reordered here.
std::vector<std::string> ToStrings(const QStringList& hosts) {
    std::vector<std::string> strings;
    strings.reserve(static_cast<size_t>(hosts.size()));
    for (const QString& host : hosts)
        strings.push_back(host.toStdString());
    return strings;
}

// The range also limits what ApplySettings puts in with setValue. It moves the starting value too:
// an interval control starts at 100, its minimum, not at 0.
QSpinBox* NewSpin(QWidget* parent, const char* name, Bounds bounds, const char* hint) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(bounds.minimum, bounds.maximum);
    spin->setToolTip(QString::fromLatin1(hint));
    return spin;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(name);
    return button;
}

// The tray's picture: a disc, green while every host answers, red with the
// number of hosts down otherwise.
QIcon DownCountIcon(int down) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(down > 0 ? QColor(0xd6, 0x27, 0x28) : QColor(0x2c, 0xa0, 0x2c));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 30, 30);
    if (down > 0) {
        QFont font = painter.font();
        font.setBold(true);
        // Three digits need the smaller type to fit the disc: 99 is drawn at 16 pixels, 100 at 11,
        // and 1000 becomes "999+", also at 11.
        font.setPixelSize(down > 99 ? 11 : 16);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(pixmap.rect(), Qt::AlignCenter,
                         down > 999 ? "999+" : QString::number(down));
    }
    return QIcon(pixmap);
}

} // namespace

// The order matters. The panes must exist before Bind connects them, and both loaders before the
// model gets its first targets, because a model reset runs ShowSelectedHistory, which may ask the
// loaders for data. Monitoring starts here already, before the window is shown.
MonitorWindow::MonitorWindow(const QStringList& hosts, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , hosts_(hosts) {
    setObjectName("MonitorWindow");
    setWindowTitle(QString::fromLatin1(kProductName) + QStringLiteral(" - Monitor"));
    resize(kDefaultSize);
    commands_ = std::make_unique<CommandRunner>([this](const std::string& line) {
        // From the runner's thread; the runner is gone before the window.
        QMetaObject::invokeMethod(
            this, [this, text = QString::fromLocal8Bit(line)] { Log(text); }, Qt::QueuedConnection);
    });
    BuildPanes();
    Bind();
    loader_ = std::make_unique<HistoryLoader>(
        this, [this](HistoryLoader::Loaded loaded) { SeedHistory(std::move(loaded)); });
    // The answer comes later, when the user may have gone back to a range drawn from memory. It is
    // dropped then, or an old stored view would cover the live chart.
    viewLoader_ = std::make_unique<HistoryLoader>(this, [this](HistoryLoader::Loaded loaded) {
        if (ShowsStored())
            MonitorChart->SetStored(std::make_shared<StoredView>(std::move(loaded.view)));
    });
    ApplySettings(LoadSettings());
    RestoreWindowState();
    model_->SetTargets(PlaceholderIds(), hosts_);
    Start();
}

MonitorWindow::~MonitorWindow() {
    // Ending the runner first means no further line can be posted from its thread while the window
    // is being taken apart.
    commands_.reset();
    // A command still being typed has not fired editingFinished, so this is where its text gets
    // saved. A failure is still logged, as the child widgets live until the base class's
    // destructor.
    KeepSettings();
    SaveWindowStateNow();
    // Their threads end while the window can still take what they post.
    loader_.reset();
    viewLoader_.reset();
    recording_.reset();
}

// Two rows: monitoring and its settings; the alert command and the exports.
void MonitorWindow::BuildControls(QWidget* strip) {
    auto* rows = new QVBoxLayout(strip);
    rows->setContentsMargins(6, 6, 6, 2);
    auto* layout = new QHBoxLayout;
    auto* second = new QHBoxLayout;
    rows->addLayout(layout);
    rows->addLayout(second);
    MonitorStart = NewButton(strip, "MonitorStart", "Start");
    MonitorStop = NewButton(strip, "MonitorStop", "Stop");
    MonitorInterval = NewSpin(strip, "MonitorInterval", kIntervalBounds,
                              "Between two requests to one host; applies at the next Start");
    MonitorTimeout = NewSpin(strip, "MonitorTimeout", kTimeoutBounds,
                             "How long to wait for a reply; applies at the next Start");
    MonitorSize = NewSpin(strip, "MonitorSize", kSizeBounds,
                          "Payload bytes of each request; applies at the next Start");
    MonitorDownAfter = NewSpin(strip, "MonitorDownAfter", kDownAfterBounds,
                               "Losses in a row after which a host is not answering");
    MonitorCommandLimit =
        NewSpin(strip, "MonitorCommandLimit", kCommandLimitBounds,
                "A run of the command still going after this many seconds is ended");
    MonitorCommand = new QLineEdit(strip);
    MonitorCommand->setObjectName("MonitorCommand");
    MonitorCommand->setMinimumWidth(kCommandWidth);
    MonitorCommand->setPlaceholderText(QStringLiteral("program and arguments; none when empty"));
    MonitorCommand->setToolTip(
        QStringLiteral("Run at every state change with the host and its new state as its last two "
                       "arguments (a few at a time; many changes at once go to one run as "
                       "pairs of host and state); no shell runs it"));
    MonitorLogScale = new QCheckBox(QStringLiteral("Logarithmic chart"), strip);
    MonitorLogScale->setObjectName("MonitorLogScale");
    MonitorLogScale->setToolTip(
        QStringLiteral("A round-trip axis on which hosts far apart are both readable"));
    MonitorExportTable = NewButton(strip, "MonitorExportTable", "Export Table...");
    MonitorExportHistory = NewButton(strip, "MonitorExportHistory", "Export History...");

    layout->addWidget(MonitorStart);
    layout->addWidget(MonitorStop);
    // The label texts go through fromLatin1, so they must stay within Latin-1. Each label and its
    // control are added in the order listed.
    const std::pair<const char*, QWidget*> labelled[] = {
        {"Interval (ms)", MonitorInterval},
        {"Time-out (ms)", MonitorTimeout},
        {"Size (bytes)", MonitorSize},
        {"Down after N losses", MonitorDownAfter},
    };
    for (const auto& [text, control] : labelled) {
        auto* label = new QLabel(QString::fromLatin1(text), strip);
        label->setBuddy(control);
        layout->addSpacing(8);
        layout->addWidget(label);
        layout->addWidget(control);
    }
    layout->addStretch(1);
    auto* commandLabel = new QLabel(QStringLiteral("Command on state change"), strip);
    commandLabel->setBuddy(MonitorCommand);
    second->addWidget(commandLabel);
    second->addWidget(MonitorCommand, 1);
    auto* limitLabel = new QLabel(QStringLiteral("Time limit (s)"), strip);
    limitLabel->setBuddy(MonitorCommandLimit);
    second->addWidget(limitLabel);
    second->addWidget(MonitorCommandLimit);
    second->addSpacing(8);
    second->addWidget(MonitorLogScale);
    MonitorRecordHistory = new QCheckBox(QStringLiteral("Record history"), strip);
    MonitorRecordHistory->setObjectName("MonitorRecordHistory");
    MonitorRecordHistory->setToolTip(QStringLiteral("Keep every sample in %1, so that hosts keep "
                                                    "their history across Stop, Start and restarts")
                                         .arg(DefaultHistoryPath()));
    second->addWidget(MonitorRecordHistory);
    MonitorRange = new QComboBox(strip);
    MonitorRange->setObjectName("MonitorRange");
    // The items are added in the order of the Range values, without gaps, because Bind casts the
    // combo box's index straight back to a Range. An item inserted or sorted elsewhere would
    // select the wrong range.
    for (int range = 0; range < kRangeCount; ++range)
        MonitorRange->addItem(QString::fromLatin1(InfoOf(Range(range)).name));
    MonitorRange->setToolTip(QStringLiteral("How much of the history the chart shows; drag the "
                                            "chart to go back in time"));
    auto* rangeLabel = new QLabel(QStringLiteral("Chart"), strip);
    rangeLabel->setBuddy(MonitorRange);
    second->addWidget(rangeLabel);
    second->addWidget(MonitorRange);
    second->addSpacing(8);
    second->addWidget(MonitorExportTable);
    second->addWidget(MonitorExportHistory);
}

void MonitorWindow::BuildPanes() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QWidget(this);
    BuildControls(strip);
    layout->addWidget(strip);

    model_ = new MonitorModel(this);
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSourceModel(model_);
    // Sorting compares the values the model gives for this role, not the displayed text, and the
    // dynamic sort filter below moves rows as figures change. A row number in the view is
    // therefore not one in model_; code here goes through mapToSource first.
    sorted_->setSortRole(kSortRole);
    sorted_->setSortCaseSensitivity(Qt::CaseInsensitive);
    sorted_->setDynamicSortFilter(true);

    MonitorTable = new QTableView(this);
    MonitorTable->setObjectName("MonitorTable");
    MonitorTable->setModel(sorted_);
    MonitorTable->setSortingEnabled(true);
    MonitorTable->sortByColumn(-1, Qt::AscendingOrder); // list order until a header is clicked
    MonitorTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    MonitorTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    MonitorTable->setAlternatingRowColors(true);
    MonitorTable->setWordWrap(false);
    MonitorTable->verticalHeader()->hide();
    MonitorTable->verticalHeader()->setDefaultSectionSize(MonitorTable->fontMetrics().height() + 6);
    MonitorTable->horizontalHeader()->setStretchLastSection(true);
    QHeaderView* header = MonitorTable->horizontalHeader();
    header->setDefaultSectionSize(kFigureColumnWidth);
    // Wide enough for its heading, units and all.
    for (int column = kSentColumn; column < kSinceColumn; ++column) {
        // A heading 40 pixels wide gives 40 + 16 = 56, so the column stays at 72; one of 70 pixels
        // gives 86, and the column takes that.
        QString heading = model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        header->resizeSection(
            column, std::max(kFigureColumnWidth,
                             header->fontMetrics().horizontalAdvance(heading) + kHeadingPadding));
    }
    for (int column : {kHostColumn, kAddressColumn, kStateColumn})
        header->resizeSection(column, kNameColumnWidth);
    MonitorTable->horizontalHeader()->setSectionsMovable(false);

    MonitorChart = new RttChart(history_, this);
    MonitorLog = new QPlainTextEdit(this);
    MonitorLog->setObjectName("MonitorLog");
    MonitorLog->setReadOnly(true);
    MonitorLog->setMaximumBlockCount(kLogLines);
    MonitorLog->setPlaceholderText(QStringLiteral("State changes"));

    panes_ = new QSplitter(Qt::Vertical, this);
    panes_->setObjectName("MonitorPanes");
    panes_->addWidget(MonitorTable);
    MonitorPath = new PathPane(this);
    panes_->addWidget(MonitorChart);
    panes_->addWidget(MonitorPath);
    panes_->addWidget(MonitorLog);
    // The indices follow the order of the addWidget calls: table, chart, path, log. The saved
    // splitter sizes go by position too, so a pane put in between shifts both.
    panes_->setStretchFactor(0, 3);
    panes_->setStretchFactor(1, 2);
    panes_->setStretchFactor(2, 2);
    panes_->setStretchFactor(3, 1);
    layout->addWidget(panes_, 1);

    MonitorStatus = new QLabel(this);
    MonitorStatus->setObjectName("MonitorStatus");
    MonitorStatus->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(MonitorStatus);

    MonitorViewTimer = new QTimer(this);
    MonitorViewTimer->setObjectName("MonitorViewTimer");
    MonitorViewTimer->setInterval(kViewRefreshMs);
    // This timer runs from the start and keeps running while monitoring is stopped, as the file
    // can still be viewed; its handler in Bind decides whether there is anything to load. The
    // drain timer below is started by Start.
    MonitorViewTimer->start();
    MonitorDrainTimer = new QTimer(this);
    MonitorDrainTimer->setObjectName("MonitorDrainTimer");
    MonitorDrainTimer->setInterval(kDrainIntervalMs);

    // Without a tray the pointer stays unset and ShowDownCount leaves the tray part out. Any kind
    // of activation of the icon, not just a double click, brings the window back.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(this);
        tray_->setIcon(DownCountIcon(0));
        connect(tray_, &QSystemTrayIcon::activated, this, [this] {
            showNormal();
            raise();
            activateWindow();
        });
        tray_->show();
    }
}

// Runs once, after BuildPanes and before ApplySettings. From then on a control that changes value
// saves the settings, also when the program is what changed it.
void MonitorWindow::Bind() {
    connect(MonitorStart, &QPushButton::clicked, this, &MonitorWindow::Start);
    connect(MonitorStop, &QPushButton::clicked, this, &MonitorWindow::Stop);
    connect(MonitorDrainTimer, &QTimer::timeout, this, &MonitorWindow::DrainNow);
    connect(MonitorExportTable, &QPushButton::clicked, this, &MonitorWindow::ChooseTableExport);
    connect(MonitorExportHistory, &QPushButton::clicked, this, &MonitorWindow::ChooseHistoryExport);
    // setModel gives the table a new selection model, so this connection must come after it and
    // would be lost if another model were set later.
    connect(MonitorTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MonitorWindow::ShowSelectedHistory);
    // A reset clears the selection without a selectionChanged signal. Without this connection the
    // chart and the path pane would go on showing hosts whose rows are gone.
    connect(sorted_, &QAbstractItemModel::modelReset, this, &MonitorWindow::ShowSelectedHistory);
    connect(MonitorPath, &PathPane::PathChanged, this, &MonitorWindow::Log);
    for (QSpinBox* spin :
         {MonitorInterval, MonitorTimeout, MonitorSize, MonitorDownAfter, MonitorCommandLimit})
        connect(spin, &QSpinBox::valueChanged, this, &MonitorWindow::KeepSettings);
    // The command is saved when its editing ends, not at each key, unlike the number controls,
    // which save at each change of value.
    connect(MonitorCommand, &QLineEdit::editingFinished, this, &MonitorWindow::KeepSettings);
    // panMs_ is how far the chart's right edge lies behind the present, in milliseconds, with 0
    // for live. A new range begins live again.
    connect(MonitorRange, &QComboBox::currentIndexChanged, this, [this](int index) {
        range_ = Range(index);
        panMs_ = 0;
        ShowRange();
    });
    MonitorChart->SetPanHandler([this](int64_t deltaMs) {
        // The view cannot be dragged into the future: at 5000 ms back, a drag of -8000 would give
        // -3000 and is held at 0, which is live again.
        panMs_ = std::max<int64_t>(0, panMs_ + deltaMs);
        ShowRange();
    });
    // A stored view at the live edge is loaded again at each tick to follow the present. One
    // dragged back is not, so it stands still while it is read, and the memory ranges are
    // repainted by DrainNow instead.
    connect(MonitorViewTimer, &QTimer::timeout, this, [this] {
        if (ShowsStored() && panMs_ == 0)
            LoadView();
    });
    connect(MonitorRecordHistory, &QCheckBox::toggled, this, [this](bool on) {
        SetRecording(on);
        KeepSettings();
    });
    connect(MonitorLogScale, &QCheckBox::toggled, this, [this](bool on) {
        MonitorChart->SetLogarithmic(on);
        KeepSettings();
    });
    connect(MonitorInterval, &QSpinBox::valueChanged, this,
            [this](int ms) { MonitorChart->SetInterval(std::chrono::milliseconds(ms)); });
}

void MonitorWindow::ApplySettings(const MonitorSettings& settings) {
    kept_ = settings; // first: the spans the file keeps, which no control shows
    // Each setValue that changes its control runs KeepSettings at once, while later controls still
    // have their old values. What is applied comes from the settings argument, not from the file,
    // so these saves in between cannot disturb the rest.
    MonitorInterval->setValue(settings.intervalMs);
    MonitorTimeout->setValue(settings.timeoutMs);
    MonitorSize->setValue(settings.size);
    MonitorDownAfter->setValue(settings.downAfter);
    MonitorCommand->setText(settings.command);
    MonitorCommandLimit->setValue(settings.commandLimitSeconds);
    MonitorLogScale->setChecked(settings.logarithmicChart);
    MonitorRecordHistory->setChecked(settings.recordHistory);
    // A box that changed has already done this through its toggled signal, and SetRecording then
    // returns early. The direct calls here cover the case without a signal: an interval of 100
    // equals the control's starting value, so valueChanged stays silent and the chart would never
    // learn it.
    SetRecording(settings.recordHistory);
    MonitorChart->SetLogarithmic(settings.logarithmicChart);
    MonitorChart->SetInterval(std::chrono::milliseconds(settings.intervalMs));
}

MonitorSettings MonitorWindow::CurrentSettings() const {
    MonitorSettings settings;
    settings.intervalMs = MonitorInterval->value();
    settings.timeoutMs = MonitorTimeout->value();
    settings.size = MonitorSize->value();
    settings.downAfter = MonitorDownAfter->value();
    settings.command = MonitorCommand->text();
    settings.commandLimitSeconds = MonitorCommandLimit->value();
    settings.logarithmicChart = MonitorLogScale->isChecked();
    settings.recordHistory = MonitorRecordHistory->isChecked();
    // No control holds these three. Left out, each save would write the struct's defaults of 48
    // hours, 31 days and 730 days over what the settings file says.
    settings.keepSamplesHours = kept_.keepSamplesHours;
    settings.keepMinutesDays = kept_.keepMinutesDays;
    settings.keepHoursDays = kept_.keepHoursDays;
    return settings;
}

void MonitorWindow::RestoreWindowState() {
    WindowState state = LoadWindowState();
    // Each part is restored only if something was stored for it, so a first run keeps the default
    // size, column widths and pane sizes.
    if (!state.geometry.isEmpty())
        restoreGeometry(state.geometry);
    QHeaderView* header = MonitorTable->horizontalHeader();
    // A stored sort column the table does not have is refused. Section -1 passes the test and
    // means list order, as in BuildPanes.
    if (!state.header.isEmpty() && header->restoreState(state.header) &&
        header->sortIndicatorSection() < kColumnCount)
        MonitorTable->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
    if (!state.splitter.isEmpty())
        panes_->restoreState(state.splitter);
}

void MonitorWindow::SaveWindowStateNow() {
    QString failure = SaveWindowState(
        {saveGeometry(), MonitorTable->horizontalHeader()->saveState(), panes_->saveState()});
    // The flag is raised only after a failure, since && stops at an empty text, and exchange gives
    // its old value, so just the first failure is logged. KeepSettings shares the flag: once
    // either has failed, both are silent, which keeps a read-only settings file from filling the
    // log as a spin box turns.
    if (!failure.isEmpty() && !std::exchange(settingsFailed_, true))
        Log(failure);
}

void MonitorWindow::KeepSettings() {
    QString failure = SaveSettings(CurrentSettings());
    if (!failure.isEmpty() && !std::exchange(settingsFailed_, true))
        Log(failure);
}

// Has a flag of its own, so that a failure to save the settings does not hide one here, or the
// other way round.
void MonitorWindow::KeepWatchedHosts() {
    QString failure = SaveWatchedHosts(hosts_);
    if (!failure.isEmpty() && !std::exchange(hostsFailed_, true))
        Log(QStringLiteral("Cannot keep the watched hosts for the next start: ") + failure);
}

// Runs at each show, including a return from the tray, so a window whose screen has gone in the
// meantime is placed again.
void MonitorWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    KeepOnScreen();
}

void MonitorWindow::KeepOnScreen() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    // Until it was placed once, and unless it was moved, over its owner.
    bool centre = !std::exchange(placed_, true) && owner && !testAttribute(Qt::WA_Moved);
    PlaceOnScreen(*this, owner, centre);
}

// Row numbers used as ids while there is no session: three hosts get 0, 1 and 2. They may equal
// ids a real session gives, so the model is emptied before one kind replaces the other.
std::vector<probe::TargetId> MonitorWindow::PlaceholderIds() const {
    std::vector<probe::TargetId> ids(static_cast<size_t>(hosts_.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = i;
    return ids;
}

// Also serves as a restart. The old session is drained and ended first, then the controls are read
// into new options, which is why changes to the interval, time-out and size wait for a Start.
void MonitorWindow::Start() {
    Stop();
    MonitorSettings settings = CurrentSettings();
    KeepSettings();
    probe::Options options;
    options.interval = std::chrono::milliseconds(settings.intervalMs);
    options.timeout = std::chrono::milliseconds(settings.timeoutMs);
    // The cast loses nothing: the control stops at 65500, and 16 bits hold up to 65535. Likewise
    // the number of losses is at least 1, so it cannot turn into a huge unsigned value below.
    options.size = static_cast<uint16_t>(settings.size);
    options.downAfter = static_cast<uint32_t>(settings.downAfter);
    try {
        session_ = std::make_unique<ProbeSession>(options, ToStrings(hosts_));
    } catch (const std::exception& error) { // probe::SystemError above all
        // session_ is still null here, as Stop cleared it and the assignment never happened. The
        // buttons and the status already show the stopped state, so leaving is enough.
        SayCannotStart(error);
        return;
    }
    // Comes after the session was made, so a start that fails leaves the stored host list as it
    // was.
    KeepWatchedHosts();
    // Afresh: a new core's ids may be an old one's.
    if (recording_)
        recording_->Name(session_->Ids(), hosts_);
    model_->SetTargets({}, {});
    model_->SetTargets(session_->Ids(), hosts_);
    history_.SetTargets({});
    // WatchedIds reads the model's rows when nothing is recorded, and the chart's hosts otherwise,
    // so the model must have its new ids before this line. The timer starts last, once each
    // receiver knows the ids.
    history_.SetTargets(WatchedIds());
    MonitorDrainTimer->start();
    ShowRunState();
    TraceSelectedPath();
}

void MonitorWindow::SayCannotStart(const std::exception& error) {
    Log(QStringLiteral("Cannot start monitoring: ") + QString::fromLocal8Bit(error.what()));
    // The pointer form of dynamic_cast gives null for any other kind of exception instead of
    // throwing. The advice on permissions is logged just for a system error that reports a
    // privilege problem.
    auto* system = dynamic_cast<const probe::SystemError*>(&error);
    if (!system || !system->PrivilegeProblem())
        return;
    Log(QString::fromLatin1(platform::kLetPingHint) +
        QStringLiteral(" To let every user of this machine ping: ") +
        QString::fromLatin1(platform::kLetPingCommand) +
        QStringLiteral("; or give the program the capability: sudo setcap cap_net_raw+ep ") +
        QCoreApplication::applicationFilePath());
}

// May be called with no session, as Start and closeEvent do. The last outcomes are drained before
// the session goes, so they still reach the history and the table, and the path pane is detached
// while the session it was given still exists.
void MonitorWindow::Stop() {
    MonitorDrainTimer->stop();
    if (session_) {
        DrainNow();
        MonitorPath->Detach();
        session_.reset();
    }
    ShowRunState();
}

void MonitorWindow::SetHosts(const QStringList& hosts) {
    hosts_ = hosts;
    // While stopped, the new list is shown but not saved; the next Start that succeeds stores it.
    if (!session_) {
        // Nothing is measured while stopped, and a placeholder id is no host's.
        model_->SetTargets({}, {});
        model_->SetTargets(PlaceholderIds(), hosts_);
        ShowDownCount();
        return;
    }
    DrainNow();
    const std::vector<probe::TargetId>& ids = session_->SetTargets(ToStrings(hosts_));
    if (recording_)
        recording_->Name(ids, hosts_);
    // Unlike in Start, the model is not emptied first. The ids come from the same running core, so
    // the rows of hosts that stay can keep their figures.
    model_->SetTargets(ids, hosts_);
    KeepWatchedHosts();
    // Follows the model's update for the same reason as in Start: the ids may be read from its
    // rows.
    history_.SetTargets(WatchedIds());
    TakeFigures();
}

// Called by the drain timer, and by Stop for what is left. It may end the session itself, so a
// caller cannot take session_ as set afterwards.
void MonitorWindow::DrainNow() {
    if (!session_)
        return;
    try {
        // Raises here, on the window's thread, a failure the session has kept. Monitoring then
        // ends as a whole: the timer stops and the path pane is detached before the session goes.
        session_->RethrowFailure();
    } catch (const std::exception& error) {
        Log(QStringLiteral("Monitoring stopped: ") + QString::fromLocal8Bit(error.what()));
        MonitorDrainTimer->stop();
        MonitorPath->Detach();
        session_.reset();
        ShowRunState();
        return;
    }
    batch_.clear();
    // With nothing new, the snapshot, the table update and the repaint are all left out, so an
    // idle tick costs little.
    if (session_->Drain(batch_) == 0)
        return;
    MonitorPath->Take(*session_, batch_);
    if (recording_)
        recording_->Take(batch_);
    history_.Add(batch_);
    model_->NoteOutcomes(batch_);
    if (MonitorChart->Shows(batch_))
        MonitorChart->update();
    TakeFigures();
}

// Needs a session, as it uses session_ without a test. Comparing the snapshot with what the model
// held gives the state changes, which go straight to Alert.
void MonitorWindow::TakeFigures() {
    Alert(model_->Update(session_->Snapshot()));
    ShowDownCount();
    TraceSelectedPath(); // the selected host's address may have come only now
}

void MonitorWindow::ShowRunState() {
    MonitorStart->setEnabled(!session_);
    MonitorStop->setEnabled(session_ != nullptr);
    ShowDownCount();
}

void MonitorWindow::Alert(const std::vector<StateChange>& changes) {
    if (changes.empty())
        return;
    QStringList lines;
    for (const StateChange& change : changes)
        lines << StateChangeLine(change);
    Log(lines.join(QLatin1Char('\n')));
    // The error may be reported after the window was closed and deleted. The QPointer turns null
    // then, where a plain this would dangle.
    QPointer<MonitorWindow> self(this);
    SendNotifications(changes, [self](const QString& error) {
        // Where the desktop has no notification service, once is enough.
        if (!self || self->notificationFailed_)
            return;
        self->notificationFailed_ = true;
        self->Log(error);
    });
    // The command and its limit are read from the controls at this moment, so an edit takes effect
    // at the next state change, without a new Start.
    std::vector<std::string> command = CommandWords(MonitorCommand->text());
    std::chrono::seconds limit(MonitorCommandLimit->value());
    for (const StateChange& change : changes)
        commands_->Submit(command, limit, ForCommand(change));
}

// Writes to the pane and to standard error. The text is split for the latter so that each line
// carries the prefix: three state changes joined by line breaks give three prefixed lines. It
// touches a widget, so other threads must post to it, as the command runner's callback does.
void MonitorWindow::Log(const QString& lines) {
    MonitorLog->appendPlainText(lines);
    for (const QString& line : lines.split(QLatin1Char('\n')))
        std::fprintf(stderr, "tarnwick: %s\n", line.toLocal8Bit().constData());
}

void MonitorWindow::ShowDownCount() {
    int down = model_->DownCount();
    QString text = QStringLiteral("%1 hosts, %2 down").arg(model_->rowCount()).arg(down);
    if (!session_)
        text += QStringLiteral(", stopped");
    MonitorStatus->setText(text);
    // This runs after each drain that brought something. Comparing the text avoids painting the
    // icon anew when neither the counts nor the running state has changed.
    if (!tray_ || text == trayText_)
        return;
    trayText_ = text;
    tray_->setIcon(DownCountIcon(down));
    tray_->setToolTip(QString::fromLatin1(kProductName) + QStringLiteral(": ") + text);
}

void MonitorWindow::ShowSelectedHistory() {
    // The set puts the rows in the model's order, so the chart's series do not depend on how the
    // table is sorted or in which order the hosts were clicked.
    std::set<int> rows;
    for (const QModelIndex& index : MonitorTable->selectionModel()->selectedRows())
        rows.insert(sorted_->mapToSource(index).row());
    std::vector<RttChart::Series> series;
    for (int row : rows)
        series.push_back({model_->HostAt(row), model_->IdAt(row)});
    // The series must be set first: WatchSelected and LoadView both ask the chart which hosts it
    // shows.
    MonitorChart->SetSeries(std::move(series));
    WatchSelected();
    if (ShowsStored())
        LoadView();
    TraceSelectedPath();
}

// The live ranges stay live at a short interval too, showing what memory
// holds; a drag reaches the rest in the file.
bool MonitorWindow::ShowsStored() const {
    return SourceFor(range_, panMs_ > 0) != Source::Memory;
}

void MonitorWindow::ShowRange() {
    // Passing null takes the stored view away and puts the chart back on memory. The range's span
    // is in milliseconds and the chart wants seconds, hence the division.
    if (!ShowsStored()) {
        MonitorChart->SetStored(nullptr);
        MonitorChart->SetSpan(std::chrono::seconds(InfoOf(range_).spanMs / 1000));
        return;
    }
    LoadView();
}

// The range from the file, ending where the drag has taken it; until the
// file answers, the chart shows what it showed (its axes, at first).
void MonitorWindow::LoadView() {
    HistoryLoader::Request request;
    for (const RttChart::Series& shown : MonitorChart->SeriesShown())
        request.hosts.emplace_back(shown.id, shown.host.toStdString());
    request.source = SourceFor(range_, panMs_ > 0);
    request.window = ChosenWindow();
    // On the way from memory to the file there is no stored view yet. An empty one with the
    // requested window lets the chart show the right axes while the file is read.
    if (!MonitorChart->Stored()) {
        auto empty = std::make_shared<StoredView>();
        empty->window = request.window;
        MonitorChart->SetStored(empty);
    }
    viewLoader_->Load(HistoryPath(), std::move(request));
}

QString MonitorWindow::HistoryPath() const {
    // With recording off the default file is still read, so history recorded earlier can be
    // viewed.
    return recording_ ? recording_->Path() : DefaultHistoryPath();
}

// The result depends on recording_ and on the model or the chart. Callers change those first and
// hand the ids to history_ afterwards.
std::vector<probe::TargetId> MonitorWindow::WatchedIds() const {
    std::vector<probe::TargetId> ids;
    if (!recording_) { // what is not kept in memory is gone
        for (int row = 0; row < model_->rowCount(); ++row)
            ids.push_back(model_->IdAt(row));
        return ids;
    }
    for (const RttChart::Series& shown : MonitorChart->SeriesShown())
        ids.push_back(shown.id);
    return ids;
}

// Only the chart's hosts are kept in memory; the file has the others, and
// gives the newly chosen ones what it holds of the span.
void MonitorWindow::WatchSelected() {
    history_.SetTargets(WatchedIds());
    if (!recording_)
        return;
    HistoryLoader::Request request;
    for (const RttChart::Series& shown : MonitorChart->SeriesShown())
        request.hosts.emplace_back(shown.id, shown.host.toStdString());
    if (request.hosts.empty())
        return;
    request.window.rightMs = QDateTime::currentMSecsSinceEpoch();
    // Asks for as much as the chart can show from memory at most. MaximumSpan counts seconds and
    // the window milliseconds: 3600 seconds reach back 3600000 ms.
    request.window.leftMs = request.window.rightMs - MonitorChart->MaximumSpan().count() * 1000;
    loader_->Load(recording_->Path(), std::move(request));
}

void MonitorWindow::SeedHistory(HistoryLoader::Loaded loaded) {
    // ids and series are matched by position, so the loader must return one series for each id, in
    // the same order.
    for (size_t i = 0; i < loaded.ids.size(); ++i)
        history_.Seed(loaded.ids[i], ToSamples(loaded.view.series[i].samples));
    MonitorChart->update();
}

TimeWindow MonitorWindow::ChosenWindow() const {
    // The right end lies one millisecond past the present, so a sample taken at this very moment
    // is still before it. With the time at 1000000, no drag and a span of 60000, the window runs
    // from 940001 to 1000001.
    int64_t right = QDateTime::currentMSecsSinceEpoch() + 1 - panMs_;
    int64_t span = ShowsStored() ? InfoOf(range_).spanMs
                                 : std::chrono::milliseconds(MonitorChart->Span()).count();
    return {right - span, right};
}

void MonitorWindow::SetRecording(bool on) {
    // Makes a repeated call harmless, which ApplySettings relies on.
    if (on == (recording_ != nullptr))
        return;
    if (!on) {
        recording_.reset();
        // recording_ is already gone here, so WatchedIds now gives all rows and memory starts to
        // keep each host. In the other direction, below, memory is narrowed to the chart's hosts.
        history_.SetTargets(WatchedIds());
        Log(QStringLiteral("History: not recording"));
        return;
    }
    recording_ = std::make_unique<HistoryRecording>(DefaultHistoryPath(), CurrentSettings(), this,
                                                    [this](const QString& line) { Log(line); });
    // Recording may be switched on in the middle of a run; the new object then needs the hosts
    // behind the ids that are already in use. With no session, Start names them later.
    if (session_)
        recording_->Name(session_->Ids(), hosts_);
    history_.SetTargets(WatchedIds());
}

// The path of the first selected host, on the running core.
void MonitorWindow::TraceSelectedPath() {
    if (!session_)
        return;
    QModelIndexList rows = MonitorTable->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        MonitorPath->Clear(session_.get());
        return;
    }
    int row = sorted_->mapToSource(rows.front()).row();
    MonitorPath->Trace(*session_, model_->HostAt(row), model_->AddressAt(row));
}

// Writes the sorted proxy, so the file has its rows in the order seen on screen. Exceptions are
// left to ChooseTableExport, which shows them in a box.
void MonitorWindow::ExportTableTo(const QString& fileName) {
    ReplaceWholeFile(fileName, TableCsv(*sorted_));
}

void MonitorWindow::ExportHistoryTo(const QString& fileName) {
    const std::vector<RttChart::Series>& hosts = MonitorChart->SeriesShown();
    // The ending alone decides the format, in any letter case: "a.JSON" gives JSON, while "a.txt"
    // or a name without an ending gives CSV, whatever filter was chosen in the dialog.
    bool json = fileName.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
    const History* history = &history_;
    // Declared outside the block because history may point to it until the file is written.
    History stored(0);
    if (recording_) {
        // While recording, the export covers the window the chart shows, read from the file, drag
        // included. Without recording it takes what memory holds for the same hosts.
        TimeWindow window = ChosenWindow();
        stored = recording_->Read(hosts, window.leftMs, window.rightMs);
        history = &stored;
    }
    ReplaceWholeFile(fileName, json ? HistoryJson(*history, hosts) : HistoryCsv(*history, hosts));
}

void MonitorWindow::ChooseTableExport() {
    QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Export Table"), {},
                                                    QStringLiteral("CSV (*.csv)"));
    // An empty name means that the dialog was cancelled.
    if (fileName.isEmpty())
        return;
    try {
        ExportTableTo(fileName);
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QString::fromLatin1(kProductName),
                              QString::fromLocal8Bit(error.what()));
    }
}

void MonitorWindow::ChooseHistoryExport() {
    QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Export History"), {},
                                                    QStringLiteral("CSV (*.csv);;JSON (*.json)"));
    if (fileName.isEmpty())
        return;
    try {
        ExportHistoryTo(fileName);
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QString::fromLatin1(kProductName),
                              QString::fromLocal8Bit(error.what()));
    }
}

void MonitorWindow::closeEvent(QCloseEvent* event) {
    // The session ends before the window goes. With WA_DeleteOnClose the destructor follows, and
    // saves the settings and the window state once more.
    Stop();
    SaveWindowStateNow();
    QWidget::closeEvent(event);
}

MonitorWindow* ShowMonitor(QWidget* owner, const QStringList& lines) {
    // Read as the command reads a host file, so both find the same hosts;
    // a NUL's error goes to the application's error box.
    QStringList hosts;
    for (const std::string& host :
         probe::ParseHostList(lines.join(QLatin1Char('\n')).toUtf8().toStdString()))
        hosts << QString::fromStdString(host);
    // One monitor window per owner, found among its direct children. The owner must not be null. A
    // closed window deletes itself, so after that none is found and a new one is made.
    auto* window = owner->findChild<MonitorWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (!window) {
        window = new MonitorWindow(hosts, owner);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return window;
    }
    window->showNormal();
    window->raise();
    window->activateWindow();
    // The comparison heeds order: "a, b" against "b, a" counts as a changed list and leads to the
    // question.
    if (hosts == window->Hosts())
        return window;
    auto answer = QMessageBox::question(
        window, QString::fromLatin1(kProductName),
        QStringLiteral("The host list has changed. Monitor the new list? Hosts that stay keep "
                       "their figures."));
    // Any other answer leaves the old list being monitored; the window has been brought to the
    // front either way.
    if (answer == QMessageBox::Yes)
        window->SetHosts(hosts);
    return window;
}

} // namespace monitor
