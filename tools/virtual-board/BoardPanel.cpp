/*
 * Builds the virtual board's window and keeps it in step with a BoardState in both directions.
 * What the user sets goes to the board through TakeInputs, TakeFault and a few lambdas; the
 * board's signals come back to the Show methods, which write the state into the widgets. Writing
 * to a widget fires the same change signal as a user's hand, so `updating_` is raised around such
 * writes and the handlers return early while it is up. The constructor has to build the three
 * groups and the two labels before FollowBoard, which connects the signals and fills the widgets
 * from the current state.
 */
#include "BoardPanel.h"

#include "BoardState.h"
#include "TImage.h"
#include "Unit1.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace marvik::virtualboard {

using namespace boardcore;

namespace {

constexpr int DefaultShortLength = 5; // bytes: a typical short answer
constexpr int SliderWidth = 160;      // pixels

} // namespace

BoardPanel::BoardPanel(BoardState& board, QWidget* parent) : QWidget(parent), board_(board)
{
    setWindowTitle(tr("Marvik Virtual Board"));
    QGroupBox* outputs = BuildOutputs();
    QGroupBox* inputs = BuildInputs();
    QGroupBox* faultBox = BuildBehaviour();
    // Counters and the program's state beneath.
    counters_ = new QLabel;
    programState_ = new QLabel;
    programState_->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(outputs);
    top->addWidget(faultBox);
    // Installed on the panel, so the groups and labels added to it, here or through `top`, become
    // the panel's children and are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(inputs);
    layout->addWidget(counters_);
    layout->addWidget(programState_);

    // With no board the groups are only disabled, and the plug button with them, as it sits in the
    // fault box. FollowBoard still runs, so the board state is asked for its values in this case
    // too.
    if (!board_.HasBoard()) {
        inputs->setEnabled(false);
        faultBox->setEnabled(false);
        outputs->setTitle(tr("No board on the bus"));
    }
    FollowBoard();
}

QGroupBox* BoardPanel::BuildOutputs()
{
    auto* outputs = new QGroupBox(tr("Outputs received"));
    auto* outputLayout = new QGridLayout(outputs);
    for (int i = 0; i < InputCount; ++i) {
        outputLeds_[i] = new ui::TImage(outputs);
        // Starts from a real picture, so that ShowOutputs has an index to compare the first report
        // with.
        outputLeds_[i]->CopyFrom(leds_, ui::LedOffImage);
        outputLeds_[i]->setAccessibleName(tr("Digital output %1").arg(i + 1));
        outputLayout->addWidget(outputLeds_[i], i, 0);
        outputLayout->addWidget(new QLabel(tr("Digital Output %1").arg(i + 1)), i, 1);
    }
    outputLayout->setColumnStretch(1, 1);
    return outputs;
}

// One grid holds it all: the digital inputs in the first InputCount rows, the analog ones in the
// next InputCount, the animation box below. With an InputCount of 3 these are rows 0 to 2, 3 to 5
// and 6.
QGroupBox* BoardPanel::BuildInputs()
{
    auto* inputs = new QGroupBox(tr("Inputs answered"));
    auto* inputLayout = new QGridLayout(inputs);
    for (int i = 0; i < InputCount; ++i) {
        digitalInputs_[i] = new QCheckBox(tr("Digital Input %1").arg(i + 1));
        inputLayout->addWidget(digitalInputs_[i], i, 0, 1, 3);
        // One slot serves all the inputs, because TakeInputs reads every widget again and does not
        // ask which one changed.
        connect(digitalInputs_[i], &QCheckBox::toggled, this, &BoardPanel::TakeInputs);
    }
    for (int i = 0; i < InputCount; ++i) {
        const int row = InputCount + i;
        analogInputs_[i] = new QSlider(Qt::Horizontal);
        analogInputs_[i]->setRange(0, AnalogMaximum);
        analogInputs_[i]->setMinimumWidth(SliderWidth);
        analogInputs_[i]->setAccessibleName(tr("Analog Input %1").arg(i + 1));
        analogValues_[i] = new QLabel(QStringLiteral("0"));
        // Room for four digits from the start, so the sliders do not shift when a value goes from
        // 9 to 10 or from 99 to 100.
        analogValues_[i]->setMinimumWidth(
            analogValues_[i]->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        analogValues_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        inputLayout->addWidget(new QLabel(tr("Analog Input %1").arg(i + 1)), row, 0);
        inputLayout->addWidget(analogInputs_[i], row, 1);
        inputLayout->addWidget(analogValues_[i], row, 2);
        connect(analogInputs_[i], &QSlider::valueChanged, this, &BoardPanel::TakeInputs);
    }
    animate_ = new QCheckBox(tr("Animate the analog inputs"));
    inputLayout->addWidget(animate_, 2 * InputCount, 0, 1, 3);
    connect(animate_, &QCheckBox::toggled, this, [this](bool on) {
        // Only a user's click goes to the board; a change that came from the board is already
        // known there.
        if (!updating_) {
            board_.SetAnimate(on);
        }
    });
    return inputs;
}

QGroupBox* BoardPanel::BuildBehaviour()
{
    auto* faultBox = new QGroupBox(tr("Behaviour"));
    auto* faultLayout = new QGridLayout(faultBox);
    faults_ = new QButtonGroup(this);
    // The order here is the order of the rows. The buttons are known by their Fault value, not by
    // row, so the rows can be moved without changing what a button does.
    const std::array<std::pair<Fault, QString>, 6> choices{{
        {Fault::Answer, tr("Answer normally")},
        {Fault::Silent, tr("Stay silent")},
        {Fault::Short, tr("Answer short, bytes:")},
        {Fault::Stall, tr("Stall")},
        {Fault::Echo, tr("Echo the outputs")},
        {Fault::FailWrite, tr("Fail writes")},
    }};
    shortLength_ = new QSpinBox;
    // One less than a full report at most, since a full one would not be short: 0 to 7 for a
    // report of 8 bytes.
    shortLength_->setRange(0, ReportLength - 1);
    shortLength_->setValue(DefaultShortLength);
    for (int row = 0; row < static_cast<int>(choices.size()); ++row) {
        const auto& [fault, caption] = choices[static_cast<std::size_t>(row)];
        auto* button = new QRadioButton(caption);
        faults_->addButton(button, static_cast<int>(fault));
        if (fault == Fault::Stall) {
            button->setToolTip(tr("The next transfer halts its endpoint, which stays halted "
                                  "until the program clears the halt."));
        }
        faultLayout->addWidget(button, row, 0);
        if (fault == Fault::Short) {
            faultLayout->addWidget(shortLength_, row, 1); // the length beside its choice
        }
    }
    plug_ = new QPushButton;
    faultLayout->addWidget(plug_, static_cast<int>(choices.size()), 0, 1, 2);
    // idClicked comes from clicks only, not from setChecked, so ShowFault does not set this off.
    connect(faults_, &QButtonGroup::idClicked, this, &BoardPanel::TakeFault);
    connect(shortLength_, &QSpinBox::valueChanged, this, [this] {
        // The length matters only to the short answer. With another fault chosen, a new length
        // just waits in the box until Short is clicked.
        if (faults_->checkedId() == static_cast<int>(Fault::Short)) {
            TakeFault();
        }
    });
    // The board's state at the click decides, not the caption. The caption follows through
    // pluggedChanged, and FollowBoard gives the button its first one.
    connect(plug_, &QPushButton::clicked, this, [this] {
        if (board_.Plugged()) {
            board_.Unplug();
        } else {
            board_.Plug();
        }
    });
    return faultBox;
}

void BoardPanel::FollowBoard()
{
    connect(&board_, &BoardState::outputReceived, this, &BoardPanel::ShowOutputs);
    connect(&board_, &BoardState::inputsChanged, this, &BoardPanel::ShowInputs);
    connect(&board_, &BoardState::animateChanged, this, [this](bool on) {
        // setChecked calls the toggled handler before it returns, so raising the flag around this
        // one call is enough.
        updating_ = true;
        animate_->setChecked(on);
        updating_ = false;
    });
    connect(&board_, &BoardState::faultChanged, this, &BoardPanel::ShowFault);
    connect(&board_, &BoardState::pluggedChanged, this, &BoardPanel::ShowPlugged);
    connect(&board_, &BoardState::countersChanged, this, &BoardPanel::ShowCounters);

    // The signals tell only of changes, so the state as it stands now is fetched once by hand.
    ShowInputs(board_.CurrentInputs());
    ShowFault(board_.CurrentFault(), board_.ShortLength());
    ShowPlugged(board_.Plugged());
    animate_->setChecked(board_.Animating());
    ShowCounters();
}

void BoardPanel::ShowBesideMainWindow()
{
    // This far to the right of marvik's window.
    constexpr int GapPixels = 40;
    using ui::FormClientSize, ui::FormPosition;
    // Moved before it is shown, so it opens in its place. With the form at x = 100 and 600 wide,
    // the panel goes to x = 740, level with the form's top.
    move(FormPosition.x() + FormClientSize.width() + GapPixels, FormPosition.y());
    show();
}

void BoardPanel::SetProgramState(const QString& text)
{
    programState_->setText(text);
}

void BoardPanel::closeEvent(QCloseEvent* event)
{
    // The panel goes when the program goes: ask for that, and stay until then.
    event->ignore();
    emit closeRequested();
}

// Called for each report received, so an LED is copied and repainted only when its picture differs
// from the one it shows.
void BoardPanel::ShowOutputs(const board::IoReportBuffer& report)
{
    for (int i = 0; i < InputCount; ++i) {
        const bool on = board::DigitalOutput(report, i);
        const int picture = on ? ui::LedOnImage : ui::LedOffImage;
        if (outputLeds_[i]->PictureIndex() != picture) {
            outputLeds_[i]->CopyFrom(leds_, picture);
            outputLeds_[i]->update();
        }
        outputLeds_[i]->setAccessibleDescription(on ? tr("on") : tr("off"));
    }
}

void BoardPanel::ShowInputs(const Inputs& inputs)
{
    // Without the flag, the first widget changed here would run TakeInputs while the others still
    // hold their old values, and that mixture would be sent to the board.
    updating_ = true;
    for (int i = 0; i < InputCount; ++i) {
        digitalInputs_[i]->setChecked(inputs.digital[i]);
        analogInputs_[i]->setValue(inputs.analog[i]);
        // Set here as well, because TakeInputs returns before its own setText while the flag is
        // up.
        analogValues_[i]->setText(QString::number(inputs.analog[i]));
    }
    updating_ = false;
}

void BoardPanel::ShowFault(Fault fault, int shortLength)
{
    updating_ = true;
    // A fault without a button gives null, and the choice shown then stays as it was. Checking one
    // button unchecks the others of the group.
    if (QAbstractButton* button = faults_->button(static_cast<int>(fault))) {
        button->setChecked(true);
    }
    // TakeFault sends a length of 0 with the other faults; taking that over would wipe the length
    // the user has set.
    if (fault == Fault::Short) {
        shortLength_->setValue(shortLength);
    }
    updating_ = false;
}

// The caption names what a click will do, not the state the board is in.
void BoardPanel::ShowPlugged(bool plugged)
{
    plug_->setText(plugged ? tr("Unplug") : tr("Plug back in"));
}

void BoardPanel::ShowCounters()
{
    const std::optional<double> period = board_.PeriodMs();
    // Shows a dash while there is no period; otherwise one decimal, so 12.34 reads "12.3 ms".
    counters_->setText(tr("Reports received: %1, answered: %2, period: %3")
                           .arg(board_.ReportsReceived())
                           .arg(board_.ReportsAnswered())
                           .arg(period ? tr("%1 ms").arg(*period, 0, 'f', 1) : tr("-")));
}

void BoardPanel::TakeInputs()
{
    if (updating_) {
        return;
    }
    Inputs inputs;
    for (int i = 0; i < InputCount; ++i) {
        inputs.digital[i] = digitalInputs_[i]->isChecked();
        // The value goes into one byte, so AnalogMaximum, the slider's upper end, must not exceed
        // 255. The label shows the byte that is sent.
        inputs.analog[i] = static_cast<std::uint8_t>(analogInputs_[i]->value());
        analogValues_[i]->setText(QString::number(inputs.analog[i]));
    }
    board_.SetInputs(inputs);
}

void BoardPanel::TakeFault()
{
    if (updating_) {
        return;
    }
    // checkedId() is -1 when no button is checked. The callers rule that out: one runs on a click
    // on a button, the other only while Short is checked.
    const auto fault = static_cast<Fault>(faults_->checkedId());
    board_.SetFault(fault, fault == Fault::Short ? shortLength_->value() : 0);
}

} // namespace marvik::virtualboard
