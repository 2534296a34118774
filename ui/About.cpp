/*
 * Builds the About dialog at fixed positions and turns clicks on its logo and its link into a call
 * that opens the maker's address. Labels have no click signal, so the dialog installs itself as
 * event filter on both, and eventFilter passes their clicks to hyperlinkClick. The dialog owns its
 * widgets through their Qt parents.
 */
#include "ui/About.h"

#include "ui/ProductFacts.h"
#include "ui/WindowHelpers.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

namespace {

// The maker's rights notice, and the freeware notice of the Comments label.
constexpr const char16_t* kRightsNotice = u"Copyright \u00A9 2026 %1. All rights reserved.";
constexpr const char16_t* kFreewareNotice =
    u"%1 is freeware: you may use it and pass it on free of charge, but not sell it. "
    u"Please report any misuse at %2";

// Sized here because no layout does it: adjustSize takes the text and the font inherited from the
// parent at this moment.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint position) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(position);
    label->adjustSize();
    return label;
}

} // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : TNoEscapeDialog(parent) {
    RegisterPictures();
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Everything inside stands at absolute coordinates, so the dialog must not be resized.
    setFixedSize(353, 304);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    const QString makerUrl = QString::fromLatin1(kMakerUrl);
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setGeometry(8, 8, 337, 257);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(40, 9, 275, 96);
    ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/dialogs/logo.png")));
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setCursor(Qt::PointingHandCursor);
    ProgramIcon->setToolTip(makerUrl);
    ProgramIcon->installEventFilter(this);

    const QString product = QString::fromLatin1(kProductName);
    const QString company = QString::fromLatin1(kCompanyName);
    ProductName = MakeLabel(
        Panel1, "ProductName",
        product + QStringLiteral(" - the freeware monitor utility from ") + company, {8, 111});
    Version = MakeLabel(Panel1, "Version", QStringLiteral("Version 1.0"), {8, 130});
    Copyright =
        MakeLabel(Panel1, "Copyright", QString::fromUtf16(kRightsNotice).arg(company), {8, 149});

    // Both values go into one arg call, so that a percent sign and digit inside the first is not
    // taken for the second's place.
    Comments = new QLabel(QString::fromUtf16(kFreewareNotice).arg(product, makerUrl), Panel1);
    Comments->setObjectName(QStringLiteral("Comments"));
    Comments->setWordWrap(true);
    // The width comes before adjustSize, which then only has to find the height of the wrapped
    // text.
    Comments->setFixedWidth(299);
    Comments->move(8, 168);
    Comments->adjustSize();

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(143, 271, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    hyperlink = MakeLabel(Panel1, "hyperlink", makerUrl, {208, 229});
    QFont linkFont = font;
    linkFont.setUnderline(true);
    hyperlink->setFont(linkFont);
    QPalette blue = hyperlink->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    hyperlink->setPalette(blue);
    // Measured again now that the font is underlined, since the move below needs the final width.
    // With a right edge of, say, 334, a link 120 pixels wide stays at 208, and one of 150 starts
    // at 334 - 6 - 150 = 178.
    hyperlink->adjustSize();
    // The link's place is for a short address; a longer one moves left as far
    // as it must to stay inside the frame.
    hyperlink->move(std::min(208, Panel1->contentsRect().right() - 6 - hyperlink->width()), 229);
    hyperlink->setCursor(Qt::PointingHandCursor);
    hyperlink->setToolTip(makerUrl);
    hyperlink->installEventFilter(this);

    OKButton->setFocus();
}

void TAboutBox::hyperlinkClick(QObject* /*Sender*/) {
    OpenMakersAddress();
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (IsClick(watched, event))
        hyperlinkClick(watched);
    // A click is not swallowed here: the base class decides whether the event goes on to the
    // label.
    return QDialog::eventFilter(watched, event);
}
