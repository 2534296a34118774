// The banner: clicks on the picture and the strip open the maker's address,
// a double click opens it once, hovering shows it.

#include "tests/support/UrlRecorder.h"
#include "tests/ui/window/LoopbackFixture.h"

#include "tests/support/CaseNames.h"
#include "ui/ProductFacts.h"

namespace windowtest {
namespace {

using support::PrintTo;

// One row of the click test. `where` is a function, not a widget, because the table is built
// before any window exists; the test calls it on its own form.
struct BannerClick {
    const char* name;
    QWidget* (*where)(TForm1& form);
    QPoint press; // (-1, -1) is the far corner
    QPoint release;
    bool opens;
};

class BannerTest : public LoopbackTest, public testing::WithParamInterface<BannerClick> {};

TEST_P(BannerTest, ClickOpensTheMakersAddress) {
    form->show();
    QApplication::processEvents();
    UrlRecorder browser;
    QWidget* where = GetParam().where(*form);
    // The far corner depends on the laid-out size, so it is worked out after show(): a widget of
    // 200 by 30 gives (199, 29), its last pixel.
    auto place = [&](QPoint point) {
        return point == QPoint(-1, -1) ? QPoint(where->width() - 1, where->height() - 1) : point;
    };

    Click(where, place(GetParam().press), place(GetParam().release));

    EXPECT_EQ(browser.opened,
              GetParam().opens ? QStringList{QString::fromLatin1(kMakerUrl)} : QStringList());
}

QWidget* Picture(TForm1& form) {
    return form.Image1;
}

QWidget* Strip(TForm1& form) {
    return form.Panel5;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BannerTest,
    testing::Values(BannerClick{"Picture", Picture, {5, 5}, {5, 5}, true},
                    BannerClick{"StripEdge", Strip, {0, 0}, {0, 0}, true},
                    BannerClick{"StripFarCorner", Strip, {-1, -1}, {-1, -1}, true},
                    BannerClick{"ReleasedOutside", Picture, {5, 5}, {5, 40}, false}),
    support::CaseName());

TEST_F(LoopbackTest, DoubleClickOnTheBannerOpensTheAddressOnce) {
    form->show();
    QApplication::processEvents();
    UrlRecorder browser;
    const QPoint at(5, 5);
    const QPoint global = form->Image1->mapToGlobal(at);
    Click(form->Image1, at, at);
    // The second press of a double click reaches a widget as MouseButtonDblClick, not as
    // MouseButtonPress, so the whole sequence is press, release, double click, release. Click()
    // supplies the first pair.
    QMouseEvent second(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
    QCoreApplication::sendEvent(form->Image1, &second);
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(form->Image1, &up);
    EXPECT_EQ(browser.opened, QStringList{QString::fromLatin1(kMakerUrl)});

    // One address is recorded so far and a full click must add the second, so whatever kept the
    // double click from opening twice must not linger.
    Click(form->Image1, at, at); // the next click is a click again
    EXPECT_EQ(browser.opened.size(), 2);
}

TEST_F(LoopbackTest, HoveringOverTheBannerShowsTheMakersAddress) {
    form->show();
    QApplication::processEvents();
    const QPoint at(5, 5);
    // Sent straight to the picture, so the test need not wait for the hover delay.
    QHelpEvent hover(QEvent::ToolTip, at, form->Image1->mapToGlobal(at));
    QCoreApplication::sendEvent(form->Image1, &hover);
    EXPECT_EQ(QToolTip::text(), QString::fromLatin1(kMakerUrl));
    // Tooltip text is application-wide, so it is hidden here lest a later test read it.
    QToolTip::hideText();
}

} // namespace
} // namespace windowtest
