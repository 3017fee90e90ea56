#pragma once
#include <string>

#include "FormValues.h"
#include "RunOptions.h"

class TfmMain;

// The option controls of the main window, the one store of options: what they show is read at
// the moment it is needed, as the values the settings and progress files hold or as a run's
// options.
class MainOptions {
public:
    explicit MainOptions(TfmMain& form) : f_(form) {}

    velmora::FormValues values() const;
    // Sets the controls whose value differs from what they show; a slider keeps the position in
    // its range, and its label follows.
    void show(const velmora::FormValues& values);
    velmora::RunOptions runOptions() const { return velmora::RunOptionsOf(values()); }
    // The operator chose at a pause whether automatic pauses of this kind go on: the box shows it.
    void keepPausing(velmora::AutoPause kind, bool on);

private:
    TfmMain& f_;
};

// Returns the message that refuses a rescue with the options it does not combine with (dropping
// bad bytes, appending, pausing at every bad block), naming each one chosen by its caption; "" when
// the rescue is off or none of them is chosen.
std::string RescueRefusal(const velmora::RunOptions& options);
