// The virtual board's window: the digital outputs that the board last
// received, as LEDs; the digital and analog inputs it answers with; the
// report count and period; and the fault to play.
#pragma once

#include "BoardCommands.h"
#include "TImageList.h"

#include <QWidget>
#include <array>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace marvik::ui {
class TImage;
}

namespace marvik::boardcore {
class BoardState;
}

namespace marvik::virtualboard {

class BoardPanel : public QWidget {
    Q_OBJECT

public:
    explicit BoardPanel(boardcore::BoardState& board, QWidget* parent = nullptr);

    // Shown in the status line: what became of the program the tool started.
    void SetProgramState(const QString& text);
    // Shows the panel to the right of where marvik's window opens.
    void ShowBesideMainWindow();

signals:
    // The user closed the panel; the tool ends the program with it.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The panel's parts: what the program sent, as the board's output LEDs;
    // what the board answers with; how the board behaves.
    QGroupBox* BuildOutputs();
    QGroupBox* BuildInputs();
    QGroupBox* BuildBehaviour();
    // The controls follow the board's changes from now on.
    void FollowBoard();
    void ShowOutputs(const board::IoReportBuffer& report);
    void ShowInputs(const boardcore::Inputs& inputs);
    void ShowFault(boardcore::Fault fault, int shortLength);
    void ShowPlugged(bool plugged);
    void ShowCounters();
    void TakeInputs();
    void TakeFault();

    boardcore::BoardState& board_;
    const ui::TImageList leds_ = ui::TImageList::LedImages();
    std::array<ui::TImage*, boardcore::InputCount> outputLeds_{};
    std::array<QCheckBox*, boardcore::InputCount> digitalInputs_{};
    std::array<QSlider*, boardcore::InputCount> analogInputs_{};
    std::array<QLabel*, boardcore::InputCount> analogValues_{};
    QCheckBox* animate_ = nullptr;
    QButtonGroup* faults_ = nullptr;
    QSpinBox* shortLength_ = nullptr;
    QPushButton* plug_ = nullptr;
    QLabel* counters_ = nullptr;
    QLabel* programState_ = nullptr;
    bool updating_ = false; // set while the controls follow the board, not the user
};

} // namespace marvik::virtualboard
