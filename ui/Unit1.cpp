#include "Unit1.h"

#include "AccessibleFactory.h"
#include "Announcer.h"
#include "Application.h"
#include "FixedSizeGuard.h"
#include "FormFont.h"
#include "GroupBoxStyle.h"
#include "Report.h"
#include "ScreenReaderRequests.h"
#include "TimerStart.h"
#include "WindowFrame.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace marvik::ui {

TMainForm* MainForm = nullptr;

namespace {

const QString CaptionSuffix = QStringLiteral(" (USB)");

// How long a tick may spend on the events that waited before it: all there
// are, normally a fraction of this; a flood of them gives way to the cycle.
constexpr int WaitingEventsBudgetMs = 50;

// The window keeps the size it was built with: a title, the system menu with
// its close button and a minimise button, no maximise; and the platform's
// frame for a window of fixed size (FixedSizeFrameFlags).
constexpr Qt::WindowFlags FormWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

// A screen reader presents an application's top-level window by the role of
// a window (a frame on the accessibility bus), with its title; Qt gives a
// plain QWidget the role of a client area, which shows there as a filler.
class AccessibleForm : public QAccessibleWidget {
public:
    explicit AccessibleForm(TMainForm* form) : QAccessibleWidget(form, QAccessible::Window) {}
};

// A label whose text an indicator carries in its accessible name: a screen
// reader reads the two together there, and the label on its own would say
// its text a second time. It keeps its place in the tree, before its
// indicator, with nothing to read.
constexpr char FoldedLabelProperty[] = "marvik.foldedIntoIndicator";

class AccessibleFoldedLabel : public QAccessibleWidget {
public:
    explicit AccessibleFoldedLabel(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }
    // Nothing to read: the indicator says it.
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* FoldedLabelFactory(const QString&, QObject* object)
{
    auto* label = qobject_cast<QLabel*>(object);
    if (label && label->property(FoldedLabelProperty).toBool())
        return new AccessibleFoldedLabel(label);
    return nullptr;
}

QFont WindowFont(int pixelSize)
{
    for (const char* family : FormFontFamilies()) {
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(pixelSize);
        // Font matching always finds something; only an exact family counts.
        if (QFontInfo(font).family() != font.family())
            continue;
        // A bitmap face comes in a few sizes only, and the nearest to this one
        // may be far off: it counts only where its text height is the form's.
        if (QFontDatabase::isScalable(font.family()) ||
            QFontMetrics(font).height() ==
                qRound(qreal(FormTextHeight) * pixelSize / FormFontPixelSize))
            return font;
    }
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    return font;
}

bool StartTimer(QTimer& timer)
{
    timer.start();
    return timer.isActive();
}

} // namespace

TimerStarter StartTimer1 = StartTimer;

int ScaledToTextHeight(int pixels, int textHeight)
{
    return (pixels * textHeight + FormTextHeight / 2) / FormTextHeight;
}

TMainForm::TMainForm(QWidget* owner)
try : QWidget(owner, FormWindowFlags | FixedSizeFrameFlags()), formBuilt_(BuildForm()) {
    connect(&Timer1, &QTimer::timeout, this, &TMainForm::TickDue);
    Timer1.setInterval(Timer1IntervalMs);

    // MainForm already designates this window (BuildForm).
    MainForm->setWindowTitle(MainForm->windowTitle() + CaptionSuffix);
    // While a cycle waits for the board, a screen reader is still answered.
    board::SetWaitHook(DeliverScreenReaderRequests);

    if (board::OpenBoard(UsbDevice, InPipe, OutPipe)) {
        if (!StartTimer1(Timer1))
            throw std::runtime_error(NoTimerText);
    } else {
        StatusBar->showMessage(QString::fromLatin1(OpenFailedText));
    }
} catch (...) {
    // The members and the base are gone already; the failure passes on.
    board::SetWaitHook(nullptr);
    if (MainForm == this)
        MainForm = nullptr;
}

TMainForm::~TMainForm()
{
    CallHandler([this] { FormDestroy(this); });
    board::SetWaitHook(nullptr);
    if (MainForm == this)
        MainForm = nullptr;
}

bool TMainForm::BuildForm()
{
    // The window is MainForm from the start of its construction.
    MainForm = this;
    InstallAccessibleFactoryOnce<TMainForm, AccessibleForm>();
    SetFormFont();
    setupUi(this);
    ScaleToText();
    SetAccessibleNames();
    SetLook();
    setFixedSize(ScaledToTextHeight(FormClientSize.width(), textHeight_),
                 ScaledToTextHeight(FormClientSize.height(), textHeight_));
    if (TFixedSizeGuard::Needed())
        new TFixedSizeGuard(this);
    PlaceOnScreen();
    // No icon of its own: the application's (TApplication) stands in the title bar.
    SetShortcuts();
    return true;
}

QPoint PlacedOnScreen(QPoint wanted, QSize frame, const QRect& screen)
{
    const int x = std::max(std::min(wanted.x(), screen.right() + 1 - frame.width()), screen.left());
    const int y =
        std::max(std::min(wanted.y(), screen.bottom() + 1 - frame.height()), screen.top());
    return {x, y};
}

void TMainForm::PlaceOnScreen()
{
    // The stored place, on a screen in Qt's device-independent pixels: on a
    // screen scaled twice (QT_SCALE_FACTOR=2, Xft.dpi 192) a 1280 by 800
    // screen is 640 by 400 of them, and the stored place alone would put the
    // status line below its edge.
    const QScreen* screen = QGuiApplication::screenAt(FormPosition);
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        move(FormPosition);
        return;
    }
    // The frame is the window system's; until it is known, the window alone.
    const QWindow* handle = windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    move(PlacedOnScreen(FormPosition, size().grownBy(frame), screen->availableGeometry()));
    framePlaced_ = !frame.isNull();
}

void TMainForm::SetFormFont()
{
    // Font: 11 pixels at 96 pixels per inch, more on a denser screen. Set
    // before the controls are made, so that each is made in it: one made in
    // the application's font would load that face as well before the window
    // first shows (the status bar measures its font as it is made).
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : FormPixelsPerInch;
    const QFont font = WindowFont(qRound(FormFontPixelSize * dpi / FormPixelsPerInch));
    setFont(font);
    textHeight_ = QFontMetrics(font).height();
}

void TMainForm::ScaleToText()
{
    // Where the font's text height is not the form's, every place and size
    // follows it.
    if (textHeight_ == FormTextHeight)
        return;
    const auto scaled = [this](int pixels) {
        return ScaledToTextHeight(pixels, textHeight_);
    };
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->objectName().isEmpty())
            continue; // a component's own parts
        const QRect r = child->geometry();
        child->setGeometry(scaled(r.x()), scaled(r.y()), scaled(r.width()), scaled(r.height()));
    }
}

void TMainForm::SetAccessibleNames()
{
    InstallFactoryOnce<&FoldedLabelFactory>();

    // Each indicator is named after its label, and read with it in reading
    // order: the groups left to right and top to bottom, in each the label
    // and its indicator row by row. The order on the accessibility bus is
    // the order of the widgets' stacking, which this sets; they do not
    // overlap, so nothing on the screen changes.
    const std::pair<QLabel*, QWidget*> indicators[] = {
        {Label2, LED1},    {Label5, LED2},    {Label6, LED3},
        {Label1, Analog1}, {Label3, Analog2}, {Label4, Analog3},
    };
    for (QWidget* group : {DigiInBox, DigiOutBox, GroupBox1})
        group->raise();
    StatusBar->raise();
    for (const auto& [label, indicator] : indicators) {
        indicator->setAccessibleName(label->text());
        label->setProperty(FoldedLabelProperty, true);
        // An interface made for it meanwhile (setting its text makes one when
        // a screen reader is already listening) goes, so that the next is
        // the folded one.
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(label))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        label->raise();
        indicator->raise();
    }
    // The status line's changes are told once each.
    new TAnnouncer(StatusBar);
}

void TMainForm::SetLook()
{
    // The labels size themselves to their text, from their place: the size
    // of the text in their font, which is what QLabel::adjustSize gives a
    // label without margins or frame, without its layout work.
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6})
        label->resize(QFontMetrics(label->font()).size(0, label->text()));
    // Group boxes as the form has them: the caption stands in the frame's top
    // edge, and the inside keeps the form's face.
    auto* groupBoxes = new TGroupBoxStyle;
    groupBoxes->setParent(this); // gone after the boxes, which were made before it
    for (QGroupBox* box : {DigiInBox, DigiOutBox, GroupBox1})
        box->setStyle(groupBoxes);
    // The status line speaks in the desktop's status-bar font, not the form's:
    // the platform theme's font for status bars where the desktop names one
    // (Windows: the status font of its non-client metrics), otherwise the
    // desktop's general font (KDE's and GNOME's themes name none). Without a
    // desktop (a bare X server) that is fontconfig's "Sans Serif" at 9
    // points. Where a text would not fit the fixed width at that size, the
    // family stays and the size shrinks until every text does.
    StatusBar->SetTextFont(QApplication::font("QStatusBar"), StatusTexts);
    // Button face behind everything, the controls that paint their own
    // background (the LEDs' cells, the gauges' corners) included: under a
    // desktop palette whose window colour is not its button face they would
    // show the window colour instead.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
}

void TMainForm::SetShortcuts()
{
    // The digit after each caption's "&", with or without Alt. Qt's own
    // mnemonic animates the click: the box toggles 100 ms late and a second
    // press within that time is lost. So the button gives its mnemonic up
    // (the caption keeps the underline) and both keys toggle at once.
    for (QCheckBox* box : {DigitalOut1Box, DigitalOut2Box, DigitalOut3Box}) {
        const Qt::Key key = QKeySequence::mnemonic(box->text())[0].key();
        box->setShortcut(QKeySequence());
        for (const QKeySequence& sequence :
             {QKeySequence(key), QKeySequence(QKeyCombination(Qt::AltModifier, key))}) {
            auto* accelerator = new QShortcut(sequence, box);
            accelerator->setContext(Qt::WindowShortcut);
            connect(accelerator, &QShortcut::activated, box, [box] { PressAccelerator(box); });
        }
    }
}

void TMainForm::PressAccelerator(QCheckBox* box)
{
    box->setFocus(Qt::ShortcutFocusReason);
    box->click();
}

// The last cycle may have waited on the board for up to two time-outs, and
// the tick that fell due meanwhile can come before what the window system
// delivered in that time. What waits (input, repaints, a close request, a
// signal's close) is handled first, so that a close requested during a
// cycle takes effect right after it and no report follows it.
//
// A failure raised meanwhile (by the handler, which it ends, or where the
// toolkit delivered an event inside the tick) is shown in the error box once
// the tick is over: the timer stays on, and its next ticks run their cycles
// as usual while the box is up.
void TMainForm::TickDue()
{
    if (cycleRunning_ || closing_)
        return;
    std::optional<QString> failure;
    {
        TFailureHold hold;
        cycleRunning_ = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, WaitingEventsBudgetMs);
        if (!closing_) {
            try {
                Timer1Timer(&Timer1);
            } catch (const std::exception& raised) {
                hold.Note(raised);
            }
        }
        cycleRunning_ = false;
        failure = hold.Take();
    }
    // Not from here: the toolkit delivers no further tick of Timer1 while
    // this one is still being handled, so the box comes from the loop.
    if (failure)
        QMetaObject::invokeMethod(
            this, [text = *failure] { TApplication::ShowFailure(text); }, Qt::QueuedConnection);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        closing_ = true;
}

bool TMainForm::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // A window system may give the window its frame only once the window is
    // on the screen, before anyone could have moved it: then it is placed
    // again, once, with the frame. One that reports no frame at all keeps
    // the place it was given then, and a move by the user stays.
    if (event->type() == QEvent::Move && !framePlaced_ && isVisible()) {
        PlaceOnScreen();
        framePlaced_ = true;
    }
    return handled;
}

void TMainForm::showEvent(QShowEvent* event)
{
    // Before the window is on the screen: its frame may be known by now.
    if (!framePlaced_ && !event->spontaneous())
        PlaceOnScreen();
    QWidget::showEvent(event);
    closing_ = false;
    // Restoring from the task bar is the window system's show, not the
    // window's: FormShow does not run again for it.
    if (!event->spontaneous())
        CallHandler([this] { FormShow(this); });
}

void TMainForm::FormShow(QObject* /*Sender*/)
{
    LED1->CopyFrom(Images, LedOffImage);
    LED2->CopyFrom(Images, LedOffImage);
    LED3->CopyFrom(Images, LedOffImage);
}

void TMainForm::FormDestroy(QObject* /*Sender*/)
{
    board::CloseBoard(UsbDevice, InPipe, OutPipe);
}

void TMainForm::Timer1Timer(QObject* /*Sender*/)
{
    board::SetDigitalOutputs(IoReport, {DigitalOut1Box->checkState() == Qt::Checked,
                                        DigitalOut2Box->checkState() == Qt::Checked,
                                        DigitalOut3Box->checkState() == Qt::Checked});
    if (!board::ExchangeReports(OutPipe, InPipe, IoReport)) {
        // The display keeps the last good values.
        StatusBar->showMessage(QString::fromLatin1(HardwareErrorText));
        return;
    }
    // showMessage ignores the text already shown, so a steady state costs no redraw.
    StatusBar->showMessage(QString::fromLatin1(HardwareFoundText));

    TImage* const leds[] = {LED1, LED2, LED3};
    for (int channel = 0; channel < board::DigitalChannels; ++channel)
        leds[channel]->CopyFrom(Images,
                                board::DigitalInput(IoReport, channel) ? LedOnImage : LedOffImage);
    // The copy alone does not redraw; the LEDs show the new picture before the
    // cycle goes on.
    for (TImage* led : leds)
        led->repaint();

    Analog1->SetProgress(board::AnalogInput(IoReport, 0));
    Analog2->SetProgress(board::AnalogInput(IoReport, 1));
    Analog3->SetProgress(board::AnalogInput(IoReport, 2));
}

} // namespace marvik::ui
