// The main window against the emulated board: its layout and keys, the board
// connection over its lifetime, the poll cycle and the error box.
#include "Application.h"
#include "BoardIdentity.h"
#include "TimerStart.h"
#include "Unit1.h"
#include "UsbEmulator.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace marvik;
using board::IoReportBuffer;
using emulator::DeviceSpec;
using emulator::EmulatedDevice;
using emulator::Event;
using ui::MainForm;

namespace {

// Throws from its first timer event, then counts the ones that follow.
class FailingHandler : public QObject {
public:
    int ticksAfterFailure = 0;

protected:
    // Leaves the first event by exception, so the test sees what the application does with it. The
    // later events show that the timer and the event loop outlived the failure.
    void timerEvent(QTimerEvent*) override
    {
        if (!failed_) {
            // Set before the throw, as nothing after the throw would run. Otherwise the next tick
            // would throw again instead of being counted.
            failed_ = true;
            throw std::runtime_error("Canvas does not allow drawing");
        }
        ++ticksAfterFailure;
    }

private:
    bool failed_ = false;
};

// Throws from Raise(), or from a paint event of a widget it filters: once,
// or every time.
class PaintThrower : public QObject {
public:
    enum class Times { Once, Always };
    explicit PaintThrower(Times times) : times_(times) {}

    // Serves both as the slot for a status line change and as the action of the event filter, so
    // both ways of failing raise the same text.
    void Raise()
    {
        // With Once, the second and later calls return quietly and the event goes on as normal.
        // With Always, this test is false each time and every call throws.
        if (times_ == Times::Once && thrown_)
            return;
        thrown_ = true;
        throw std::runtime_error("Canvas does not allow drawing");
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The exception leaves the filter before it returns, so the paint event does not reach the
        // widget. Other events pass through untouched.
        if (event->type() == QEvent::Paint)
            Raise();
        return QObject::eventFilter(watched, event);
    }

private:
    Times times_;
    bool thrown_ = false;
};

// While an error box is up: the poll cycles that must run meanwhile, at
// 100 ms each, and how long the box is left up at most (those and a margin).
constexpr int CyclesWhileBoxUp = 3;
// Three cycles at 100 ms take about 300 ms, which leaves some 700 ms for a slow machine.
constexpr std::chrono::milliseconds BoxUpAtMost{1000};

// Takes the place of ui::StartTimer1 in timerUnavailable(). It reports failure without touching
// the timer.
bool NoTimers(QTimer&)
{
    return false;
}

} // namespace

// Qt Test runs the private slots as tests, calling a slot named with _data first to fill the rows
// of the test it belongs to. The tests share the members below, so cleanup() has to put them back
// after each run.
class TestMainForm : public QObject {
    Q_OBJECT

    std::unique_ptr<emulator::UsbEmulator> emulator_;
    // Read when the test object is built, before a test can replace the function, so cleanup() can
    // put the real one back.
    bool (*const startTimer_)(QTimer&) = ui::StartTimer1;
    // Points at the device that AddDevice() returned, without owning it. It stays null in tests
    // that run without a board.
    EmulatedDevice* board_ = nullptr;
    // Declared after emulator_, so it is also destroyed before it: the window lets go of its board
    // while the emulated system still exists.
    std::unique_ptr<ui::TMainForm> form_; // MainForm, as the entry holds it

    // The cast holds because main() creates a ui::TApplication before it runs the tests.
    ui::TApplication& App() { return *static_cast<ui::TApplication*>(qApp); }

    // For a box's dismisser: whether CyclesWhileBoxUp output reports reached
    // the board since the first call, whose count `reportsAtBox` (-1 before)
    // keeps.
    bool CyclesRanSince(int& reportsAtBox) const
    {
        const int reports = board_->Count(Event::Kind::OutReport);
        // The first call only sets the starting point. If it finds 5 reports it keeps 5 and
        // returns false, and the answer becomes true at 8.
        if (reportsAtBox < 0)
            reportsAtBox = reports;
        return reports >= reportsAtBox + CyclesWhileBoxUp;
    }

    // An emulated system, with the board when `withBoard`, and the window on it.
    void Start(bool withBoard, const IoReportBuffer& input = {})
    {
        // The emulated system must be there before the form, because creating the form already
        // opens the board.
        emulator_ = std::make_unique<emulator::UsbEmulator>();
        if (withBoard) {
            board_ = &emulator_->AddDevice(
                DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
            // Set before the window exists, so that even the first poll cycle reads this input.
            board_->SetInputReport(input);
        }
        form_ = App().CreateForm<ui::TMainForm>();
        // CreateForm() also sets the global MainForm, which the tests use throughout. It has to be
        // the very object that form_ owns.
        QCOMPARE(MainForm, form_.get());
    }
    // With the board, but the cycles driven by the test alone.
    void StartDriven(const IoReportBuffer& input = {})
    {
        Start(true, input);
        // With Timer1 stopped, a cycle runs only when the test calls Timer1Timer(). That is what
        // lets carryOver() expect exactly two reports.
        MainForm->Timer1.stop();
    }
    // The key tests send their keys to QApplication::focusWidget(), which is null until a window
    // of the application is active.
    void ShowActive()
    {
        MainForm->show();
        MainForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(MainForm));
    }

private slots:
    void cleanup()
    {
        // The form goes first: its destruction closes the board, which needs the emulator. Qt Test
        // calls cleanup() after each test and each data row, also after a failed one.
        form_.reset();
        QVERIFY(MainForm == nullptr);
        board_ = nullptr;
        emulator_.reset();
        // Undoes the replacement made by timerUnavailable(), even if that test stopped early.
        // Otherwise the windows of later tests could not start their timer.
        ui::StartTimer1 = startTimer_;
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("client"); // width -1: sized to its text
        // Positions are relative to the window, not to the group box around a control.
        // DigitalOut1Box at 200, 32 thus lies 24 pixels right of and below the corner of
        // DigiOutBox at 176, 8.
        const struct {
            const char* name;
            QRect client;
        } table[] = {
            {"DigiOutBox", {176, 8, 153, 137}},
            {"DigitalOut1Box", {200, 32, 105, 17}},
            {"DigitalOut2Box", {200, 72, 105, 17}},
            {"DigitalOut3Box", {200, 112, 105, 17}},
            {"DigiInBox", {8, 8, 153, 137}},
            {"Label2", {72, 32, -1, 13}},
            {"LED1", {32, 32, 16, 16}},
            {"LED2", {32, 72, 16, 16}},
            {"LED3", {32, 112, 16, 16}},
            {"Label5", {72, 72, -1, 13}},
            {"Label6", {72, 112, -1, 13}},
            {"GroupBox1", {8, 152, 321, 105}},
            {"Analog1", {16, 176, 97, 52}},
            {"Analog3", {224, 176, 97, 52}},
            {"Analog2", {120, 176, 97, 52}},
            {"Label1", {34, 232, -1, 13}},
            {"Label3", {134, 232, -1, 13}},
            {"Label4", {234, 232, -1, 13}},
            {"StatusBar", {0, 262, 338, 19}},
        };
        // The widget's name doubles as the row's name, so a failure report says which widget is
        // misplaced.
        for (const auto& row : table)
            QTest::newRow(row.name) << QString::fromLatin1(row.name) << row.client;
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, client);
        Start(false);
        // The pixel numbers in the table hold at the form's own text height only. With another
        // font they would be scaled, so this is checked before them.
        QCOMPARE(MainForm->TextHeight(), ui::FormTextHeight);
        auto* widget = MainForm->findChild<QWidget*>(name);
        QVERIFY(widget);
        // Mapping to MainForm gives window coordinates however deeply the widget is nested.
        QCOMPARE(widget->mapTo(MainForm, QPoint(0, 0)), client.topLeft());
        if (client.width() < 0) {
            auto* label = qobject_cast<QLabel*>(widget);
            // A label is as large as its text in its own font, so the expected size is measured
            // here instead of being taken from the table.
            QCOMPARE(widget->size(), QFontMetrics(label->font()).size(0, label->text()));
        } else {
            QCOMPARE(widget->size(), client.size());
        }
    }

    void window()
    {
        Start(false);
        QCOMPARE(MainForm->objectName(), QStringLiteral("MainForm"));
        QCOMPARE(MainForm->size(), QSize(338, 281));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(MainForm->minimumSize(), MainForm->maximumSize());
        // Read before the window is shown, so this is the position the form asked for, not one
        // that a window manager chose.
        QCOMPARE(MainForm->pos(), QPoint(286, 146));
        const Qt::WindowFlags flags = MainForm->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(MainForm->palette().color(QPalette::Window),
                 MainForm->palette().color(QPalette::Button));
        QVERIFY(!MainForm->windowIcon().isNull());

        // The stand-in for "MS Sans Serif" is really there, at the form's text height.
        const QFontInfo font(MainForm->font());
        // QFontInfo describes the font actually in use, QFont the one asked for. Equal families
        // show that no other font was substituted.
        QCOMPARE(font.family(), MainForm->font().family());
        QCOMPARE(font.pixelSize(), ui::FormFontPixelSize);
        QCOMPARE(QFontMetrics(MainForm->font()).height(), ui::FormTextHeight);

        QVERIFY(!MainForm->StatusBar->isSizeGripEnabled());
        // The ampersand marks the digit as the mnemonic, which makes Alt+1 work.
        QCOMPARE(MainForm->DigitalOut1Box->text(), QStringLiteral("Digital Output &1"));
        QCOMPARE(MainForm->Analog2->MaxValue(), 255);
        QCOMPARE(MainForm->Timer1.interval(), 100);
    }

    void scaling_data()
    {
        QTest::addColumn<int>("textHeight");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("scaled");
        QTest::newRow("form's height") << 13 << 338 << 338;
        // 338 * 16 / 13 is exactly 416, so this row does not depend on rounding.
        QTest::newRow("larger") << 16 << 338 << 416;
        // 17 * 12 / 13 is about 15.7. The result must be rounded to 16, where cutting off the
        // fraction would give 15.
        QTest::newRow("smaller, rounded") << 12 << 17 << 16;
    }
    void scaling()
    {
        QFETCH(int, textHeight);
        QFETCH(int, pixels);
        QFETCH(int, scaled);
        QCOMPARE(ui::ScaledToTextHeight(pixels, textHeight), scaled);
    }

    void accelerator_data()
    {
        QTest::addColumn<Qt::KeyboardModifier>("modifier");
        QTest::addColumn<int>("presses");
        for (const int presses : {1, 2, 3}) {
            QTest::addRow("2, %d times", presses) << Qt::NoModifier << presses;
            // The digit alone has to work as well as the usual Alt combination.
            QTest::addRow("Alt+2, %d times", presses) << Qt::AltModifier << presses;
        }
    }
    // Every press toggles at once, however quickly the next one follows.
    void accelerator()
    {
        QFETCH(Qt::KeyboardModifier, modifier);
        QFETCH(int, presses);
        Start(false);
        ShowActive();
        // Focus starts on another box, so finding it on DigitalOut2Box afterwards proves that the
        // key moved it there.
        MainForm->DigitalOut3Box->setFocus();
        QSignalSpy toggled(MainForm->DigitalOut2Box, &QCheckBox::toggled);
        for (int i = 0; i < presses; ++i) {
            // The focus widget is asked for anew at each press: the first key goes to
            // DigitalOut3Box, the next ones to DigitalOut2Box.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, modifier);
            // No events are processed between the key and this check beyond those of the click
            // itself, so a toggle put off by a timer would be missed here.
            QCOMPARE(toggled.size(), i + 1);
        }
        // One or three presses leave the box checked, two leave it unchecked.
        QCOMPARE(MainForm->DigitalOut2Box->isChecked(), presses % 2 == 1);
        QVERIFY(MainForm->DigitalOut2Box->hasFocus());
        QVERIFY(!MainForm->DigitalOut1Box->isChecked());
        QVERIFY(!MainForm->DigitalOut3Box->isChecked());
        // Nothing comes late either.
        QTest::qWait(150);
        // The wait processes events, so a delayed toggle would have raised the count above the
        // number of presses.
        QCOMPARE(toggled.size(), presses);
    }

    void focus()
    {
        Start(false);
        ShowActive();
        QList<QWidget*> focusable;
        // findChildren() searches all levels, so the LEDs, gauges and labels inside the groups are
        // looked at too. None of them may take the focus.
        for (QWidget* widget : MainForm->findChildren<QWidget*>())
            if (widget->focusPolicy() != Qt::NoFocus)
                focusable.append(widget);
        QCOMPARE(focusable.size(), 3);
        for (QCheckBox* box :
             {MainForm->DigitalOut1Box, MainForm->DigitalOut2Box, MainForm->DigitalOut3Box})
            QVERIFY(focusable.contains(box));

        MainForm->DigitalOut1Box->setFocus();
        const char* order[] = {"DigitalOut2Box", "DigitalOut3Box", "DigitalOut1Box"};
        // Starting from DigitalOut1Box, the third Tab has to wrap round from DigitalOut3Box to the
        // start.
        for (const char* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(next));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(MainForm->DigitalOut1Box->isChecked());
    }

    // No board: the failure text, the timer off, and nothing ever sent.
    void noBoard()
    {
        emulator_ = std::make_unique<emulator::UsbEmulator>();
        // A device with other identifiers is present, so the test shows that the window passes
        // over it, not just that an empty system fails. It is added before the form is created,
        // which is why Start() is not used.
        EmulatedDevice& other = emulator_->AddDevice(DeviceSpec::Other(0x0BDA, 0x8153));
        form_ = App().CreateForm<ui::TMainForm>();
        QCOMPARE(MainForm, form_.get());
        QCOMPARE(MainForm->windowTitle(), QStringLiteral("Marvik (USB)"));
        QCOMPARE(MainForm->StatusBar->currentMessage(), QString::fromLatin1(ui::OpenFailedText));
        QVERIFY(!MainForm->Timer1.isActive());
        MainForm->show();
        // Changing an output must not cause a report of its own while there is no board.
        MainForm->DigitalOut1Box->click();
        // Three timer intervals give a running poll timer ample time to change the status text or
        // send something.
        QTest::qWait(3 * ui::Timer1IntervalMs);
        QCOMPARE(MainForm->StatusBar->currentMessage(), QString::fromLatin1(ui::OpenFailedText));
        QCOMPARE(other.Count(Event::Kind::OutReport), 0);
        QCOMPARE(other.Count(Event::Kind::Claim), 0);
        QCOMPARE(MainForm->LED1->PictureIndex(), ui::LedOffImage);
    }

    void connected()
    {
        Start(true);
        QCOMPARE(MainForm->windowTitle(), QStringLiteral("Marvik (USB)"));
        QCOMPARE(App().Title(), QStringLiteral("Marvik"));
        QVERIFY(MainForm->Timer1.isActive());
        // No event loop has run since the form was created, so the buffer is still all zeros and
        // the status line empty. The first cycle comes from Timer1, not from opening the board.
        QCOMPARE(MainForm->IoReport, board::IoReportBuffer{});
        QCOMPARE(MainForm->StatusBar->currentMessage(), QString());
        MainForm->show();
        QCOMPARE(MainForm->LED2->PictureIndex(), ui::LedOffImage);
        // The retrying check processes events while it waits, which lets Timer1 tick and the first
        // cycle set the text.
        QTRY_COMPARE(MainForm->StatusBar->currentMessage(),
                     QString::fromLatin1(ui::HardwareFoundText));
        QVERIFY(board_->Count(Event::Kind::OutReport) >= 1);
    }

    void outputs_data()
    {
        QTest::addColumn<int>("checked"); // bit n: DigitalOut(n+1)Box
        QTest::addColumn<IoReportBuffer>("expected");
        QTest::newRow("none") << 0 << IoReportBuffer{};
        QTest::newRow("box 1") << 1 << IoReportBuffer{1, 0, 0};
        QTest::newRow("box 2 only") << 2 << IoReportBuffer{0, 1, 0};
        QTest::newRow("box 3") << 4 << IoReportBuffer{0, 0, 1};
        QTest::newRow("all") << 7 << IoReportBuffer{1, 1, 1};
    }
    void outputs()
    {
        QFETCH(int, checked);
        QFETCH(IoReportBuffer, expected);
        StartDriven();
        // A non-zero result of the mask checks the box. For 2 the three masks give 0, 2 and 0, so
        // only DigitalOut2Box is checked and the report starts with 0, 1, 0.
        MainForm->DigitalOut1Box->setChecked(checked & 1);
        MainForm->DigitalOut2Box->setChecked(checked & 2);
        MainForm->DigitalOut3Box->setChecked(checked & 4);
        MainForm->Timer1Timer(nullptr);
        QCOMPARE(board_->OutputReports().back(), expected);
    }

    // Bytes 3 to 7 go out as the buffer holds them: zeros, then the last input.
    void carryOver()
    {
        const IoReportBuffer input{1, 0, 1, 11, 22, 33, 44, 55};
        StartDriven(input);
        MainForm->Timer1Timer(nullptr);
        MainForm->Timer1Timer(nullptr);
        const std::vector<IoReportBuffer> sent = board_->OutputReports();
        QCOMPARE(sent.size(), std::size_t{2});
        // A cycle sends before it reads, so the first report goes out before any input has reached
        // the buffer.
        QCOMPARE(sent[0], IoReportBuffer{});
        // The input's first three bytes, 1, 0, 1, are replaced by the state of the boxes, all
        // unchecked. The rest of the input goes back unchanged.
        QCOMPARE(sent[1], (IoReportBuffer{0, 0, 0, 11, 22, 33, 44, 55}));
    }

    // A screen reader meets the window in reading order: the inputs' group
    // on the left first, each label just before its indicator (with nothing
    // of its own to read: the indicator says it), the gauges left to right.
    void accessibleOrder()
    {
        StartDriven();
        MainForm->show();
        QStringList named;
        QList<QAccessible::Role> inGroups;
        // A std::function, because the lambda calls itself to go down the tree and needs a name it
        // can capture.
        const std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node,
                                                                         int depth) {
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface* child = node->child(i);
                if (child == nullptr)
                    continue;
                const QString name = child->text(QAccessible::Name);
                // Depth 0 holds the window's direct children and depth 1 what lies inside them, so
                // this collects the contents of the groups in the order they are met.
                if (depth == 1 && child->role() != QAccessible::Grouping)
                    inGroups.append(child->role());
                if (!name.isEmpty() && child->role() != QAccessible::Grouping &&
                    child->role() != QAccessible::Notification)
                    named.append(name);
                // A failed check inside the lambda leaves only the lambda, but Qt Test still marks
                // the whole test as failed.
                if (child->role() == QAccessible::StaticText)
                    QVERIFY2(name.isEmpty(), qPrintable(name));
                walk(child, depth + 1);
            }
        };
        walk(QAccessible::queryAccessibleInterface(MainForm), 0);
        const QStringList reading = {
            "Digital Input 1, off", "Digital Input 2, off", "Digital Input 3, off",
            "Digital Output 1",     "Digital Output 2",     "Digital Output 3",
            "Analog Input 1, 0%",   "Analog Input 2, 0%",   "Analog Input 3, 0%",
        };
        // Only the first nine names are compared, so named items that follow the controls do not
        // matter.
        QCOMPARE(named.mid(0, reading.size()), reading);
        using R = QAccessible::Role;
        // Fifteen roles in all: three pairs of label and LED, three check boxes, three pairs of
        // label and gauge.
        const QList<R> pairs = {R::StaticText, R::Graphic,    R::StaticText, R::Graphic,
                                R::StaticText, R::Graphic,    R::CheckBox,   R::CheckBox,
                                R::CheckBox,   R::StaticText, R::Dial,       R::StaticText,
                                R::Dial,       R::StaticText, R::Dial};
        QCOMPARE(inGroups, pairs);
    }

    // A screen reader presents the window as a window, by its title.
    void accessibleWindow()
    {
        StartDriven();
        MainForm->show();
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(MainForm);
        QVERIFY(window);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Marvik (USB)"));
    }

    void leds_data()
    {
        QTest::addColumn<IoReportBuffer>("input");
        QTest::addColumn<QList<bool>>("on");
        QTest::newRow("all 0") << IoReportBuffer{} << QList<bool>{false, false, false};
        // This row and the next two show that any non-zero byte counts as on, whether its lowest
        // bit, its highest bit or all bits are set.
        QTest::newRow("0x01 in 1") << IoReportBuffer{0x01, 0, 0} << QList<bool>{true, false, false};
        QTest::newRow("0x80 in 2") << IoReportBuffer{0, 0x80, 0} << QList<bool>{false, true, false};
        QTest::newRow("0xFF in 3") << IoReportBuffer{0, 0, 0xFF} << QList<bool>{false, false, true};
        QTest::newRow("0x01 0x80 0xFF")
            << IoReportBuffer{0x01, 0x80, 0xFF} << QList<bool>{true, true, true};
    }
    void leds()
    {
        QFETCH(IoReportBuffer, input);
        QFETCH(QList<bool>, on);
        StartDriven(input);
        MainForm->show();
        MainForm->Timer1Timer(nullptr);
        ui::TImage* leds[] = {MainForm->LED1, MainForm->LED2, MainForm->LED3};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(leds[i]->PictureIndex(), on[i] ? ui::LedOnImage : ui::LedOffImage);
            // What a screen reader says of it.
            QAccessibleInterface* led = QAccessible::queryAccessibleInterface(leds[i]);
            QVERIFY(led);
            const QString state = on[i] ? QStringLiteral("on") : QStringLiteral("off");
            // The spoken name counts from 1 while the arrays count from 0, hence i + 1.
            QCOMPARE(led->text(QAccessible::Name),
                     QStringLiteral("Digital Input %1, %2").arg(i + 1).arg(state));
            QCOMPARE(led->text(QAccessible::Value), state);
        }
    }

    void gauges_data()
    {
        QTest::addColumn<IoReportBuffer>("input");
        QTest::addColumn<QList<int>>("percent");
        QTest::newRow("0 128 255")
            << IoReportBuffer{0, 0, 0, 0, 128, 255} << QList<int>{0, 50, 100};
        QTest::newRow("255 0 128")
            << IoReportBuffer{0, 0, 0, 255, 0, 128} << QList<int>{100, 0, 50};
    }
    void gauges()
    {
        QFETCH(IoReportBuffer, input);
        QFETCH(QList<int>, percent);
        StartDriven(input);
        MainForm->Timer1Timer(nullptr);
        ui::TCGauge* gauges[] = {MainForm->Analog1, MainForm->Analog2, MainForm->Analog3};
        for (int i = 0; i < 3; ++i) {
            // The byte is converted to int because QCOMPARE needs both sides to have the same
            // type.
            QCOMPARE(gauges[i]->Progress(), int(input[3 + i]));
            QCOMPARE(gauges[i]->Percent(), percent[i]);
            QAccessibleInterface* gauge = QAccessible::queryAccessibleInterface(gauges[i]);
            QVERIFY(gauge);
            QCOMPARE(gauge->text(QAccessible::Name),
                     QStringLiteral("Analog Input %1, %2%").arg(i + 1).arg(percent[i]));
            // The accessible value is the raw reading, while name and description give the
            // percentage: for 128 they are "128" and "50%".
            QCOMPARE(gauge->text(QAccessible::Value), QString::number(input[3 + i]));
            QCOMPARE(gauge->text(QAccessible::Description), QStringLiteral("%1%").arg(percent[i]));
        }
    }

    // A failed cycle changes the status line only, and an unchanged text is
    // not set again; the next good cycle shows the board again.
    void failedCycle()
    {
        const IoReportBuffer input{1, 0, 1, 200, 100, 50};
        StartDriven(input);
        MainForm->show();
        MainForm->Timer1Timer(nullptr);
        // Attached after the first good cycle, so the change to the "found" text is not counted.
        QSignalSpy messages(MainForm->StatusBar, &QStatusBar::messageChanged);

        // The board now holds different input. If a failed cycle still showed it, LED2 would light
        // and the gauges would drop to 1, 2 and 3.
        board_->SetInputReport({0, 1, 0, 1, 2, 3});
        board_->SetBehaviour(emulator::Behaviour::FailWrite);
        MainForm->Timer1Timer(nullptr);
        MainForm->Timer1Timer(nullptr);
        QCOMPARE(MainForm->StatusBar->currentMessage(), QString::fromLatin1(ui::HardwareErrorText));
        // Two failed cycles, but one change of text.
        QCOMPARE(messages.count(), 1);
        QCOMPARE(MainForm->LED1->PictureIndex(), ui::LedOnImage);
        QCOMPARE(MainForm->LED2->PictureIndex(), ui::LedOffImage);
        QCOMPARE(MainForm->LED3->PictureIndex(), ui::LedOnImage);
        QCOMPARE(MainForm->Analog1->Progress(), 200);
        QCOMPARE(MainForm->Analog2->Progress(), 100);
        QCOMPARE(MainForm->Analog3->Progress(), 50);

        board_->SetBehaviour(emulator::Behaviour::Answer);
        // The input set before the failures arrives only now: LED2 goes on and Analog3 drops from
        // 50 to 3.
        MainForm->Timer1Timer(nullptr);
        QCOMPARE(MainForm->StatusBar->currentMessage(), QString::fromLatin1(ui::HardwareFoundText));
        QCOMPARE(MainForm->LED2->PictureIndex(), ui::LedOnImage);
        QCOMPARE(MainForm->Analog3->Progress(), 3);
    }

    // A failure in an event handler is shown, and the program goes on.
    void handlerFailure()
    {
        Start(true);
        MainForm->show();
        std::vector<windowtest::SeenBox> seen;
        // In place before the handler's timer starts, since the error box would otherwise wait for
        // a user.
        windowtest::BoxDismisser dismisser(seen);
        FailingHandler handler;
        handler.startTimer(20);
        QTRY_VERIFY(handler.ticksAfterFailure >= 3);
        // The ticks after the failure do not throw, so there must be exactly one box.
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].caption, QStringLiteral("Marvik"));
        QCOMPARE(seen[0].icon, QMessageBox::Critical);
        QCOMPARE(seen[0].text, QStringLiteral("Canvas does not allow drawing"));
        // Counted after the box has gone. A higher count later shows that the window's own polling
        // goes on too.
        const int before = board_->Count(Event::Kind::OutReport);
        QTRY_VERIFY(board_->Count(Event::Kind::OutReport) > before);
    }

    // A failure inside a poll cycle: raised by the cycle itself, or where the
    // toolkit delivers an event within it (the LED's repaint). The error box
    // shows it once, the timer stays on, and the next ticks run their cycles
    // while the box is up.
    void failureInCycle_data()
    {
        QTest::addColumn<bool>("inRepaint");
        QTest::newRow("raised by the cycle") << false;
        QTest::newRow("raised where the cycle repaints an LED") << true;
    }
    void failureInCycle()
    {
        QFETCH(bool, inRepaint);
        Start(true);
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        // A second report means that the first cycle is over and has already changed the status
        // line from empty. The next change is then the one the test provokes.
        QTRY_VERIFY_WITH_TIMEOUT(board_->Count(Event::Kind::OutReport) >= 2, 1000);

        // Throws once, so that the cycles that run while the box is up can complete without adding
        // failures.
        PaintThrower thrower(PaintThrower::Times::Once);
        if (inRepaint) {
            MainForm->LED1->installEventFilter(&thrower);
        } else {
            // The next cycle fails and so changes the status line.
            connect(MainForm->StatusBar, &QStatusBar::messageChanged, &thrower,
                    &PaintThrower::Raise);
            board_->SetBehaviour(emulator::Behaviour::FailWrite);
        }
        // Stays -1 until the dismisser first asks, so the cycles are counted from when the box is
        // up and not from here.
        int reportsAtBox = -1;
        std::vector<windowtest::SeenBox> seen;
        windowtest::BoxDismisser dismisser(
            seen, nullptr, [&] { return CyclesRanSince(reportsAtBox); }, BoxUpAtMost);
        QTRY_VERIFY_WITH_TIMEOUT(!seen.empty(), 3000);
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].caption, QStringLiteral("Marvik"));
        QCOMPARE(seen[0].icon, QMessageBox::Critical);
        QCOMPARE(seen[0].text, QStringLiteral("Canvas does not allow drawing"));
        // conditionMet tells a box dismissed because the cycles ran from one that was taken down
        // when BoxUpAtMost had passed.
        QVERIFY2(seen[0].conditionMet, "no cycle ran while the error box was up");
        QVERIFY(MainForm->Timer1.isActive());
        const int before = board_->Count(Event::Kind::OutReport);
        QTRY_VERIFY_WITH_TIMEOUT(board_->Count(Event::Kind::OutReport) > before, 1000);
        // Checked again after a further cycle, in case a second box followed the first one late.
        QCOMPARE(seen.size(), std::size_t{1});
    }

    // A fault that fails every cycle: one error box, not one more per tick
    // on top of it; once it is dismissed, the next failure shows again.
    void failureInEveryCycle()
    {
        Start(true);
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        QTRY_VERIFY_WITH_TIMEOUT(board_->Count(Event::Kind::OutReport) >= 2, 1000);
        PaintThrower thrower(PaintThrower::Times::Always);
        MainForm->LED1->installEventFilter(&thrower);
        int reportsAtBox = -1;
        int boxesUp = 0; // the most error boxes up at once
        std::vector<windowtest::SeenBox> seen;
        windowtest::BoxDismisser dismisser(
            seen, nullptr,
            [&] {
                // The dismisser asks this repeatedly while a box is up, so it serves to count the
                // visible message boxes as well. The highest count is kept, since stacked boxes
                // might be gone by the end of the test.
                const QWidgetList windows = QApplication::topLevelWidgets();
                const auto up = std::count_if(windows.begin(), windows.end(), [](QWidget* w) {
                    return qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible();
                });
                boxesUp = std::max(boxesUp, static_cast<int>(up));
                return CyclesRanSince(reportsAtBox);
            },
            BoxUpAtMost);
        // The second box can appear only after the first is dismissed, so reaching two shows that
        // failures are reported again.
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 2, 4000);
        QVERIFY(seen[0].conditionMet);
        QCOMPARE(boxesUp, 1);
        // Stops the failures before the test ends, while the filter and the LED both still exist.
        MainForm->LED1->removeEventFilter(&thrower);
    }

    // Closing while connected: the board is closed once, by FormDestroy, before
    // the window's parts go.
    void closeWhileConnected()
    {
        Start(true);
        MainForm->show();
        QTRY_VERIFY(board_->Count(Event::Kind::OutReport) >= 2);
        MainForm->close();
        // close() only hides the window here. The board stays claimed and its files open until the
        // form is destroyed.
        QCOMPARE(board_->Count(Event::Kind::Release), 0);
        QVERIFY(board_->OpenFds() > 0);
        form_.reset();
        QVERIFY(MainForm == nullptr);
        QCOMPARE(board_->Count(Event::Kind::Release), 1);
        QVERIFY(board_->WaitUntilAllClosed());
    }

    // A timer that the system cannot provide: the failure passes on, MainForm is
    // null again and the destruction of the USB objects has closed the board.
    void timerUnavailable()
    {
        // Has to be replaced before the form is created, because the timer is started during
        // creation.
        ui::StartTimer1 = NoTimers;
        emulator_ = std::make_unique<emulator::UsbEmulator>();
        board_ =
            &emulator_->AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
        QString failure;
        try {
            // The exception leaves CreateForm() before the assignment, so form_ stays empty and
            // cleanup() has no window to destroy.
            form_ = App().CreateForm<ui::TMainForm>();
        } catch (const std::runtime_error& e) {
            failure = QString::fromUtf8(e.what());
        }
        QCOMPARE(failure, QString::fromLatin1(ui::NoTimerText));
        QVERIFY(MainForm == nullptr);
        // Shows that the board had been opened before the timer failed. Without this, the next
        // check would also pass if nothing had ever been open.
        QVERIFY(board_->Count(Event::Kind::Claim) >= 1);
        QVERIFY(board_->WaitUntilAllClosed());
        QCOMPARE(board_->Count(Event::Kind::OutReport), 0);
    }
};

int main(int argc, char* argv[])
{
    ui::TApplication application(argc, argv);
    // The title is the caption that the tests expect on the error boxes, so it is set before they
    // run.
    application.SetTitle(QStringLiteral("Marvik"));
    TestMainForm test;
    // Qt Test reads the arguments, for example the names of single tests to run. Its result
    // becomes the exit code, zero when all tests passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform.moc"
