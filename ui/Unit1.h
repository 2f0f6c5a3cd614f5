// Unit1: the main window TMainForm, built from the form Unit1.ui. It holds
// the board connection (the three USB access objects and the report buffer)
// for exactly its own lifetime: it opens the board once while it is built,
// runs the poll cycle on Timer1 and closes the board when it is destroyed.
#pragma once

#include "BoardLink.h"
#include "TImageList.h"
#include "ui_Unit1.h"

#include <QPoint>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <array>

class QCloseEvent;
class QShowEvent;

namespace marvik::ui {

// The status line's texts.
inline constexpr char OpenFailedText[] = "Couldn't open port! Please restart application to retry!";
inline constexpr char HardwareFoundText[] = "Quenta Hardware found.";
inline constexpr char HardwareErrorText[] = "Hardware Error or no Hardware detected!";
// Every text the status line shows: its font is one in which each fits.
inline constexpr std::array<const char*, 3> StatusTexts{OpenFailedText, HardwareFoundText,
                                                        HardwareErrorText};
// What a timer that the system cannot provide raises.
inline constexpr char NoTimerText[] = "Not enough timers available";

inline constexpr int Timer1IntervalMs = 100;

// The form's geometry holds for this text height of the window's font, in
// pixels, at 96 pixels per inch.
inline constexpr int FormTextHeight = 13;
inline constexpr int FormPixelsPerInch = 96;
inline constexpr int FormFontPixelSize = 11;
inline constexpr QSize FormClientSize{338, 281}; // pixels at FormTextHeight
inline constexpr QPoint FormPosition{286, 146};  // outer top-left corner, screen pixels

// A length of the form scaled to a window font of `textHeight` pixels: the
// length times textHeight / FormTextHeight, rounded to the nearest pixel.
int ScaledToTextHeight(int pixels, int textHeight);

// Where a window whose outer frame is `frame` large opens when it asks for
// `wanted` (its outer top-left corner): there, if the frame lies wholly in
// `screen` (a screen's available area); otherwise moved left and up as far as
// it takes, but never past the area's top-left corner.
QPoint PlacedOnScreen(QPoint wanted, QSize frame, const QRect& screen);

class TMainForm : public QWidget, public Ui::TMainForm {
    Q_OBJECT

public:
    // Sets MainForm to this window first, so that the rest of the
    // constructor reads and sets the caption through it. Opens the board; on
    // success Timer1 runs, otherwise the status line holds OpenFailedText.
    // Throws std::runtime_error(NoTimerText) when Timer1 cannot be started,
    // after which the destruction of the USB objects closes what was opened
    // and MainForm is null again.
    explicit TMainForm(QWidget* owner);
    // FormDestroy first, then MainForm is null, then the USB objects and the
    // controls go.
    ~TMainForm() override;

    // Handlers; Sender is not looked at.
    void FormShow(QObject* Sender);    // the LEDs show LedOffImage
    void FormDestroy(QObject* Sender); // closes the board
    void Timer1Timer(QObject* Sender); // one poll cycle

    // The text height, in pixels, of the window's font as it was built.
    int TextHeight() const { return textHeight_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Designates this window by MainForm, then builds the form from
    // Unit1.ui; true, so that it can initialise formBuilt_.
    bool BuildForm();
    // The window's font, set before the controls are made; then every place
    // and size scaled to its text height.
    void SetFormFont();
    void ScaleToText();
    // The form's look: group boxes, labels' sizes, the status bar's font, the
    // button face behind all.
    void SetLook();
    // A screen reader names each indicator by the label beside or under it,
    // meets them in reading order and hears each new status text once.
    void SetAccessibleNames();
    // Moves the window, frame included, wholly onto the screen it opens on,
    // as near to FormPosition as that allows.
    void PlaceOnScreen();
    // The check boxes' accelerators.
    void SetShortcuts();
    // Timer1's tick: what waits goes first, then one poll cycle (Timer1Timer).
    void TickDue();
    // What the box's accelerator does: focus the box and toggle it at once.
    static void PressAccelerator(QCheckBox* box);

    bool cycleRunning_ = false; // a tick that falls due meanwhile merges into it
    bool closing_ = false;      // closed: no cycle runs any more
    bool framePlaced_ = false;  // placed for good: with its frame, or again once it showed

    int textHeight_ = FormTextHeight;
    // Built first: the controls of the form exist before the members below
    // and, since members go first, are destroyed after them.
    bool formBuilt_;

public:
    QTimer Timer1; // Interval 100 ms, off until the board was opened
    TImageList Images = TImageList::LedImages();
    board::CUsbIo UsbDevice;
    board::CUsbIoPipe InPipe;  // endpoint 0x81
    board::CUsbIoPipe OutPipe; // endpoint 0x02
    board::IoReportBuffer IoReport{};
};

// The one main window, from the start of its constructor until it is
// destroyed; null before and after.
extern TMainForm* MainForm;

} // namespace marvik::ui
