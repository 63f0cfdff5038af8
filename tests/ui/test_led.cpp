// The indicator lamp as the user sees it: its blink timing, its inertness, and its pixels.

#include "ui/qt/icon_resources.h"
#include "ui/qt/led_button.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// The lamp's fall-back may come late on a busy machine but never early.
constexpr qint64 kEarliestFallbackSlackMs = 20;

const QColor kFace(210, 210, 210);
const QColor kText(0, 0, 0);
const QColor kLight(255, 0, 0);  // engraved copy, one pixel down and right
const QColor kDark(0, 0, 255);  // engraved copy on top
const QColor kGreenLamp(0, 200, 0);
const QColor kRedLamp(225, 0, 0);

bool Near(const QColor& a, const QColor& b, int nTolerance = 12)
{
    return std::abs(a.red() - b.red()) <= nTolerance && std::abs(a.green() - b.green()) <= nTolerance
           && std::abs(a.blue() - b.blue()) <= nTolerance;
}

QImage Grab(CLedButton& lamp)
{
    return lamp.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor Pixel(const QImage& img, int x, int y)
{
    return img.pixelColor(x, y);
}

// Bounding box of the pixels in area that are not the background colour.
QRect InkBox(const QImage& img, const QRect& area, const QColor& background)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!Near(Pixel(img, x, y), background, 0))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The main window's flash: the lamp lights and falls back nMs after the last flash.
void Pulse(CLedButton& lamp, unsigned nTimerId, unsigned nMs = 500)
{
    lamp.SetState(0);
    lamp.SetBlink(nTimerId, nMs, 0);
    lamp.SetState(1);
}

bool WaitDark(CLedButton& lamp, int nMs)
{
    return QTest::qWaitFor([&] { return lamp.GetState() == 0; }, nMs);
}

class LampTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QPalette pal = m_lamp.palette();
        pal.setColor(QPalette::Button, kFace);
        pal.setColor(QPalette::ButtonText, kText);
        pal.setColor(QPalette::Light, kLight);
        pal.setColor(QPalette::Dark, kDark);
        m_lamp.setPalette(pal);
        // Crisp glyphs, so text pixels have exactly the pen colour.
        QFont font = m_lamp.font();
        font.setPixelSize(14);
        font.setBold(true);
        font.setStyleStrategy(QFont::NoAntialias);
        m_lamp.setFont(font);
        m_lamp.resize(120, 20);
        ASSERT_TRUE(m_lamp.SetIcons(IDI_LED_OFF, IDI_LED_GREEN));
    }

    // Text area of a lamp with a 16-pixel icon at the left.
    QRect TextArea() const { return QRect(19, 0, m_lamp.width() - 19, m_lamp.height()); }

    CLedButton m_lamp;
};

class CountingLamp : public CLedButton {
public:
    int m_nPaints = 0;

protected:
    void DrawBackground(QPainter& dc, const QRect& rect) override
    {
        ++m_nPaints;
        CLedButton::DrawBackground(dc, rect);
    }
};

TEST(IconResources, EveryIconLoadsInItsSizesAndColour)
{
    struct Case {
        unsigned nId;
        std::vector<QSize> sizes;
        QPoint probe;  // in the 16-pixel image
        QColor colour;  // expected there
    };
    const Case cases[] = {
        {IDI_LED_OFF, {{16, 16}}, {8, 8}, QColor(150, 150, 150)},
        {IDI_LED_GREEN, {{16, 16}}, {8, 8}, kGreenLamp},
        {IDI_LED_YELLOW, {{16, 16}}, {8, 8}, QColor(255, 215, 0)},
        {IDI_LED_BLUE, {{16, 16}}, {8, 8}, QColor(0, 96, 255)},
        {IDI_LED_RED, {{16, 16}}, {8, 8}, kRedLamp},
        {IDR_MAINFRAME, {{16, 16}, {32, 32}}, {8, 5}, QColor(128, 128, 128)},  // the grey screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nId);
        const QStringList paths = IconResourcePaths(c.nId);
        ASSERT_EQ(paths.size(), static_cast<qsizetype>(c.sizes.size()));
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const QImage img(paths[static_cast<qsizetype>(i)]);
            ASSERT_FALSE(img.isNull()) << paths[static_cast<qsizetype>(i)].toStdString();
            EXPECT_EQ(img.size(), c.sizes[i]);
        }
        const QIcon icon = LoadIconResource(c.nId);
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.availableSizes().size(), static_cast<qsizetype>(c.sizes.size()));
        const QImage small = icon.pixmap(QSize(16, 16)).toImage();
        EXPECT_TRUE(Near(small.pixelColor(c.probe), c.colour)) << small.pixelColor(c.probe).name().toStdString();
    }
    EXPECT_TRUE(IconResourcePaths(999).isEmpty());
    EXPECT_TRUE(LoadIconResource(999).isNull());
}

TEST_F(LampTest, PulsesKeepTheLampLitUntilHalfASecondAfterTheLast)
{
    QElapsedTimer sinceLastPulse;
    for (int i = 0; i < 3; ++i) {
        Pulse(m_lamp, 1);
        sinceLastPulse.start();
        EXPECT_TRUE(Near(Pixel(Grab(m_lamp), 8, 10), kGreenLamp));
        // A late wake-up may legitimately see the lamp dark, but never before its time.
        if (i < 2 && WaitDark(m_lamp, 200)) {
            EXPECT_GE(sinceLastPulse.elapsed(), 500 - kEarliestFallbackSlackMs) << "dark between pulses";
        }
    }
    if (WaitDark(m_lamp, 400)) {
        EXPECT_GE(sinceLastPulse.elapsed(), 500 - kEarliestFallbackSlackMs) << "dark 400 ms after the last pulse";
    }
    ASSERT_TRUE(WaitDark(m_lamp, 1500));
    EXPECT_GE(sinceLastPulse.elapsed(), 500 - kEarliestFallbackSlackMs);
    EXPECT_TRUE(Near(Pixel(Grab(m_lamp), 8, 10), QColor(150, 150, 150)));
}

TEST(Lamp, SettingTheShownStateNeitherRedrawsNorRestartsTheBlink)
{
    CountingLamp lamp;
    lamp.setText("Status Received");
    lamp.resize(120, 20);
    lamp.SetIcons(IDI_LED_OFF, IDI_LED_YELLOW);
    lamp.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lamp));

    QElapsedTimer sincePulse;
    Pulse(lamp, 1, 1000);
    sincePulse.start();
    QTest::qWait(600);
    ASSERT_EQ(lamp.GetState(), 1u);
    lamp.m_nPaints = 0;
    lamp.SetState(1);
    QTest::qWait(50);
    EXPECT_EQ(lamp.m_nPaints, 0);

    // A restarted blink could not end before 1600 ms.
    ASSERT_TRUE(WaitDark(lamp, 3000));
    EXPECT_GE(sincePulse.elapsed(), 1000 - kEarliestFallbackSlackMs);
    EXPECT_LT(sincePulse.elapsed(), 1500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lamp.m_nPaints > 0; }, 2000)) << "falling back repaints";
}

// Which timer numbers end a blink is the lamp core's (tests/ui_common); here, on real
// timers: timer number 0 means the lamp never blinks, so it stays on until told otherwise.
TEST(Lamp, TimerNumberZeroKeepsTheLampOn)
{
    CLedButton lamp;
    Pulse(lamp, 1);
    ASSERT_TRUE(WaitDark(lamp, 3000));

    lamp.SetBlink(0, 100, 0);
    lamp.SetState(1);
    EXPECT_FALSE(WaitDark(lamp, 400));
    EXPECT_EQ(lamp.GetState(), 1u);
}

TEST(Lamp, TwoLampsWithTheSameTimerNumberBlinkIndependently)
{
    CLedButton shortLamp;
    CLedButton longLamp;
    QElapsedTimer sincePulse;
    Pulse(shortLamp, 1, 300);
    Pulse(longLamp, 1, 1200);
    sincePulse.start();

    ASSERT_TRUE(WaitDark(shortLamp, 1500));
    if (sincePulse.elapsed() < 1100) {
        EXPECT_EQ(longLamp.GetState(), 1u);
    }
    ASSERT_TRUE(WaitDark(longLamp, 3000));
    EXPECT_GE(sincePulse.elapsed(), 1200 - kEarliestFallbackSlackMs);
    EXPECT_EQ(shortLamp.GetState(), 0u);
}

TEST(Lamp, ClicksKeysAndMnemonicsDoNothing)
{
    QWidget window;
    auto* pLayout = new QVBoxLayout(&window);
    auto* pLamp = new CLedButton;
    auto* pButton = new QPushButton("&Go");
    pLamp->setText("&Data");
    pLayout->addWidget(pLamp);
    pLayout->addWidget(pButton);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QSignalSpy clicked(pLamp, &QAbstractButton::clicked);
    QSignalSpy pressed(pLamp, &QAbstractButton::pressed);
    QSignalSpy released(pLamp, &QAbstractButton::released);
    QSignalSpy toggled(pLamp, &QAbstractButton::toggled);
    QSignalSpy buttonClicked(pButton, &QAbstractButton::clicked);

    QTest::mouseClick(pLamp, Qt::LeftButton);
    QTest::mouseDClick(pLamp, Qt::LeftButton);
    QTest::keyClick(pLamp, Qt::Key_Space);
    QTest::keyClick(&window, Qt::Key_D, Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_G, Qt::AltModifier);  // shows that mnemonics do reach buttons
    // A mnemonic clicks with a short animation; once the button's click is in, so would the lamp's.
    EXPECT_TRUE(QTest::qWaitFor([&] { return buttonClicked.count() == 1; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_EQ(released.count(), 0);
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_FALSE(pLamp->isDown());
    EXPECT_FALSE(pLamp->isChecked());
    EXPECT_EQ(pLamp->GetState(), 0u);
}

TEST_F(LampTest, EmptyCaptionShowsOnlyBackgroundAndIcon)
{
    m_lamp.SetState(1);
    const QImage img = Grab(m_lamp);
    ASSERT_EQ(img.size(), m_lamp.size());
    EXPECT_EQ(Pixel(img, 0, 0), kFace);
    EXPECT_EQ(Pixel(img, 119, 19), kFace);
    EXPECT_TRUE(Near(Pixel(img, 8, 10), kGreenLamp));
    EXPECT_TRUE(InkBox(img, TextArea(), kFace).isNull());
}

TEST_F(LampTest, CaptionIsDrawnBesideTheIconVerticallyCentred)
{
    m_lamp.setText("Data");
    m_lamp.SetState(1);
    const QImage img = Grab(m_lamp);
    const QRect ink = InkBox(img, TextArea(), kFace);
    ASSERT_FALSE(ink.isNull());
    EXPECT_GE(ink.left(), 19);
    EXPECT_LE(ink.left(), 22);
    EXPECT_NEAR(ink.center().y(), 10, 3);
    int nTextPixels = 0;
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x)
            nTextPixels += Pixel(img, x, y) == kText;
    EXPECT_GT(nTextPixels, 10);
}

TEST_F(LampTest, DisabledLampShowsAGreyIconAndEngravedCaption)
{
    m_lamp.setText("Connected");
    m_lamp.SetState(1);
    m_lamp.setEnabled(false);
    const QImage img = Grab(m_lamp);

    const QColor iconCentre = Pixel(img, 8, 10);
    const int nSpread = std::max({iconCentre.red(), iconCentre.green(), iconCentre.blue()})
                        - std::min({iconCentre.red(), iconCentre.green(), iconCentre.blue()});
    EXPECT_LT(nSpread, 40) << "disabled icon keeps its colour: " << iconCentre.name().toStdString();
    EXPECT_NE(iconCentre, kFace);

    int nLight = 0;
    int nDark = 0;
    int nOther = 0;
    const QRect area = TextArea();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = Pixel(img, x, y);
            if (c == kDark) {
                ++nDark;
            } else if (c == kLight) {
                ++nLight;
                // Every visible light pixel is the shadow copy's glyph moved one down and right.
                EXPECT_EQ(Pixel(img, x - 1, y - 1), kDark) << x << "," << y;
            } else if (c != kFace) {
                ++nOther;
            }
        }
    }
    EXPECT_GT(nDark, 10);
    EXPECT_GT(nLight, 5);
    EXPECT_EQ(nOther, 0) << "the enabled text colour shows through";
}

TEST_F(LampTest, LampLowerThanItsIconCentresAndClipsTheIcon)
{
    m_lamp.resize(60, 10);
    m_lamp.SetState(1);
    const QImage img = Grab(m_lamp);
    // The icon's top is at -3: widget row 0 shows icon row 3, row 5 the icon's centre.
    EXPECT_TRUE(Near(Pixel(img, 8, 0), kGreenLamp));
    EXPECT_TRUE(Near(Pixel(img, 8, 5), kGreenLamp));
    EXPECT_TRUE(Near(Pixel(img, 8, 9), kGreenLamp, 60));  // shaded part, still the lamp
}

TEST_F(LampTest, StyleBitsPlaceIconAndCaption)
{
    m_lamp.setText("Data");
    m_lamp.SetState(1);
    const int w = m_lamp.width();
    struct Case {
        std::uint32_t dwStyle;
        bool bIconRight;
        enum { Left, Centre, Right } align;
    };
    const Case cases[] = {
        {0, false, Case::Left},
        {BS_LEFT, false, Case::Left},
        {BS_CENTER, false, Case::Centre},
        {BS_RIGHT, false, Case::Right},
        {BS_LEFTTEXT | BS_CENTER, true, Case::Centre},
        {BS_LEFTTEXT | BS_RIGHT | 0x03, true, Case::Right},  // a check-box type bit is not taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwStyle);
        m_lamp.SetButtonStyle(c.dwStyle);
        EXPECT_EQ(m_lamp.GetButtonStyle() & BS_TYPEMASK, BS_OWNERDRAW);
        const QImage img = Grab(m_lamp);
        const int nIconCentreX = c.bIconRight ? w - 8 : 8;
        EXPECT_TRUE(Near(Pixel(img, nIconCentreX, 10), kGreenLamp));
        const QRect area = c.bIconRight ? QRect(0, 0, w - 19, 20) : TextArea();
        const QRect ink = InkBox(img, area, kFace);
        ASSERT_FALSE(ink.isNull());
        switch (c.align) {
        case Case::Left: EXPECT_LE(ink.left() - area.left(), 3); break;
        case Case::Centre: EXPECT_NEAR(ink.center().x(), area.center().x(), 3); break;
        case Case::Right: EXPECT_LE(area.right() - ink.right(), 3); break;
        }
    }
}

TEST_F(LampTest, PaletteChangeRecoloursAtOnce)
{
    m_lamp.SetState(1);
    const QColor newFace(10, 120, 30);
    QPalette pal = m_lamp.palette();
    pal.setColor(QPalette::Button, newFace);
    m_lamp.setPalette(pal);
    EXPECT_EQ(m_lamp.GetBkColor(0), newFace);
    EXPECT_EQ(m_lamp.GetBkColor(1), newFace);
    EXPECT_EQ(m_lamp.GetBkColor(5), newFace) << "a state out of range uses the palette's button colour";
    const QImage img = Grab(m_lamp);
    EXPECT_EQ(Pixel(img, 0, 0), newFace);
    EXPECT_EQ(Pixel(img, 119, 19), newFace);
}

TEST_F(LampTest, IconThatCannotBeLoadedLeavesTheStateWithoutOne)
{
    EXPECT_FALSE(m_lamp.SetIcons(999, IDI_LED_RED));
    EXPECT_TRUE(Near(Pixel(Grab(m_lamp), 8, 10), kFace, 0)) << "state 0 keeps no icon";
    m_lamp.SetState(1);
    EXPECT_TRUE(Near(Pixel(Grab(m_lamp), 8, 10), kGreenLamp)) << "state 1 was not touched";

    EXPECT_FALSE(m_lamp.SetIcon(2, IDI_LED_RED));
    EXPECT_TRUE(m_lamp.SetIcon(1, IDI_LED_RED, 8, 8));
    m_lamp.setText("Data");
    const QImage img = Grab(m_lamp);
    EXPECT_TRUE(Near(Pixel(img, 4, 10), kRedLamp, 40));
    EXPECT_EQ(Pixel(img, 9, 10), kFace) << "an 8-pixel icon leaves the gap after it";
    const QRect ink = InkBox(img, QRect(8, 0, 112, 20), kFace);
    EXPECT_GE(ink.left(), 11);
    EXPECT_LE(ink.left(), 14);
}

}  // namespace
