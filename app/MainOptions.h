#pragma once
#include <string>

#include "EngineInterfaces.h"

class TfmMain;

// The option controls of the main window as the engine, the settings file and the progress file
// see them. Every call reads or sets the control itself, so the window stays the one store of
// options and a slider's label follows every position it is given.
class MainOptions : public velmora::OptionControls {
public:
    explicit MainOptions(TfmMain& form) : f_(form) {}

    bool rangeChecked() override;
    void setRangeChecked(bool on) override;
    std::string startPosText() override;
    void setStartPosText(const std::string& text) override;
    std::string endPosText() override;
    void setEndPosText(const std::string& text) override;
    bool partPauseChecked() override;
    void setPartPauseChecked(bool on) override;
    std::string pauseSizeText() override;
    void setPauseSizeText(const std::string& text) override;
    bool appendChecked() override;
    void setAppendChecked(bool on) override;
    bool pauseOnBadChecked() override;
    void setPauseOnBadChecked(bool on) override;
    bool retryChecked() override;
    void setRetryChecked(bool on) override;
    std::string retryTimesText() override;
    void setRetryTimesText(const std::string& text) override;
    bool fillBadSelected() override;
    void setFillBadSelected(bool fill) override;
    std::string fillByteText() override;
    void setFillByteText(const std::string& text) override;
    int bufferSizePosition() override;
    void setBufferSizePosition(int position) override;
    bool jiggleChecked() override;
    void setJiggleChecked(bool on) override;
    int jiggleSizePosition() override;
    void setJiggleSizePosition(int position) override;
    bool rescueChecked() override;
    void setRescueChecked(bool on) override;

private:
    TfmMain& f_;
};

// Returns the message that refuses a rescue with the options it does not combine with (dropping
// bad bytes, appending, pausing at every bad block), naming each one chosen by its caption; "" when
// the rescue is off or none of them is chosen.
std::string RescueRefusal(velmora::OptionControls& options);
