/*
 * Builds the help window once, in its constructor, at fixed pixel positions: a scrolling read-only
 * text inside a sunken frame, and beside it the button that accepts the dialog. The text is joined
 * from product constants and the table below, so opening the window reads no file. The child
 * widgets have the dialog as their Qt parent, which deletes them.
 */
#include "ui/OKCANCL2.h"

#include "ui/ProductFacts.h"

#include <QFrame>
#include <QPushButton>
#include <QStringList>
#include <QTextEdit>

namespace {

// From its third line on; the trailing blanks belong to the text.
constexpr const char* kCommandsHelp[] = {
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

// Name and address make lines one and two, and the table's leading empty entry leaves line three
// blank. LF goes between lines only, so none follows the last.
QString HelpText() {
    QStringList lines{QString::fromLatin1(kProductName), QString::fromLatin1(kMakerUrl)};
    for (const char* line : kCommandsHelp)
        lines << QString::fromLatin1(line);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TOKRightDlg2::TOKRightDlg2(QWidget* parent)
    : TNoEscapeDialog(parent) {
    setObjectName(QStringLiteral("OKRightDlg2"));
    setWindowTitle(QStringLiteral("Help"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(451, 289);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(368, 8, 75, 25);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 354, 273);

    // Created after Bevel1, which it overlaps: later siblings stack on top, so in the other order
    // the frame would lie over the text.
    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setGeometry(16, 16, 337, 257);
    RichEdit1->setReadOnly(true);
    // Has to follow setReadOnly, which sets interaction flags of its own and would overwrite
    // these.
    RichEdit1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
    // Plain text keeps the address as mere characters, with no markup interpreted.
    RichEdit1->setPlainText(HelpText());

    setTabOrder(OKBtn, RichEdit1);
    OKBtn->setFocus();
}
