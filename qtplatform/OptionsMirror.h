#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "EngineInterfaces.h"
#include "PlainOptions.h"

namespace velmora {

class GuiQueue;

// The option controls as the engine on its worker thread sees them: a copy of their values under
// a mutex, which the GUI thread keeps current (reload after any control changes) and which the
// engine writes through, its changes reaching the controls on the GUI thread in order. Reading a
// value costs the engine a lock, never a wait for the GUI thread, so the check after every block
// stays cheap. During a run only the engine changes the controls: the main window is disabled.
class OptionsMirror : public OptionControls {
public:
    // On the GUI thread: takes the controls' values now.
    OptionsMirror(OptionControls& controls, GuiQueue& gui);

    // GUI thread: takes the controls' values again.
    void reload();

    bool rangeChecked() override { return get(&Options::range); }
    void setRangeChecked(bool on) override {
        set(&Options::range, on, &OptionControls::setRangeChecked);
    }
    std::string startPosText() override { return get(&Options::startPos); }
    void setStartPosText(const std::string& t) override {
        set(&Options::startPos, t, &OptionControls::setStartPosText);
    }
    std::string endPosText() override { return get(&Options::endPos); }
    void setEndPosText(const std::string& t) override {
        set(&Options::endPos, t, &OptionControls::setEndPosText);
    }
    bool partPauseChecked() override { return get(&Options::partPause); }
    void setPartPauseChecked(bool on) override {
        set(&Options::partPause, on, &OptionControls::setPartPauseChecked);
    }
    std::string pauseSizeText() override { return get(&Options::pauseSize); }
    void setPauseSizeText(const std::string& t) override {
        set(&Options::pauseSize, t, &OptionControls::setPauseSizeText);
    }
    bool appendChecked() override { return get(&Options::append); }
    void setAppendChecked(bool on) override {
        set(&Options::append, on, &OptionControls::setAppendChecked);
    }
    bool pauseOnBadChecked() override { return get(&Options::pauseOnBad); }
    void setPauseOnBadChecked(bool on) override {
        set(&Options::pauseOnBad, on, &OptionControls::setPauseOnBadChecked);
    }
    bool retryChecked() override { return get(&Options::retry); }
    void setRetryChecked(bool on) override {
        set(&Options::retry, on, &OptionControls::setRetryChecked);
    }
    std::string retryTimesText() override { return get(&Options::retryTimes); }
    void setRetryTimesText(const std::string& t) override {
        set(&Options::retryTimes, t, &OptionControls::setRetryTimesText);
    }
    bool fillBadSelected() override { return get(&Options::fillBad); }
    void setFillBadSelected(bool fill) override {
        set(&Options::fillBad, fill, &OptionControls::setFillBadSelected);
    }
    std::string fillByteText() override { return get(&Options::fillByte); }
    void setFillByteText(const std::string& t) override {
        set(&Options::fillByte, t, &OptionControls::setFillByteText);
    }
    int bufferSizePosition() override { return get(&Options::bufferSizePosition); }
    void setBufferSizePosition(int p) override {
        set(&Options::bufferSizePosition, p, &OptionControls::setBufferSizePosition);
    }
    bool jiggleChecked() override { return get(&Options::jiggle); }
    void setJiggleChecked(bool on) override {
        set(&Options::jiggle, on, &OptionControls::setJiggleChecked);
    }
    int jiggleSizePosition() override { return get(&Options::jiggleSizePosition); }
    void setJiggleSizePosition(int p) override {
        set(&Options::jiggleSizePosition, p, &OptionControls::setJiggleSizePosition);
    }

private:
    template <class T>
    T get(T Options::*field) {
        std::lock_guard lock(mutex_);
        return values_.*field;
    }
    // Stores the value for the engine's next reads and has the control set to it.
    template <class T, class Arg>
    void set(T Options::*field, const T& value, void (OptionControls::*apply)(Arg)) {
        {
            std::lock_guard lock(mutex_);
            values_.*field = value;
        }
        post([this, value, apply] { (controls_.*apply)(value); });
    }
    void post(std::function<void()> work);

    OptionControls& controls_;
    GuiQueue& gui_;
    std::mutex mutex_;
    Options values_;  // guarded by mutex_
};

}  // namespace velmora
