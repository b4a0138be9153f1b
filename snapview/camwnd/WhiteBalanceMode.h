// The white-balance mode of a camera window, on the camera's side: entering saves the four
// gain features (WhiteBalanceR, WhiteBalanceG1, WhiteBalanceG2, WhiteBalanceB) and sets each
// to 1.0; a measured rectangle puts the gains it gives to the user, who may upload them (which
// leaves the mode); leaving otherwise writes the saved gains back. Every write is verified.
// Failures are shown in a box captioned "Error". The rubber band and the measurement are the
// picture's (CVideoView). UI thread.
#pragma once

#include <cstdint>

#include "genicam/GenApi.h"
#include "snapview/display/WhiteBalance.h"
#include "snapview/seams/Prompts.h"

class QWidget;

namespace snapview {

class CWhiteBalanceMode {
public:
    // The map outlives this object; parent owns the boxes.
    CWhiteBalanceMode(GenApi::CNodeMapRef& camera, IPrompts& prompts, QWidget* parent);

    // The camera has all four gain features.
    static bool Available(const GenApi::CNodeMapRef& camera);

    bool Active() const { return m_active; }
    // The gains read on entering, R, G1, G2, B (2.14 fixed point).
    const int64_t* Saved() const { return m_saved; }

    // Saves the gains and sets them to 0x4000. A failure is shown, the gains already
    // changed are written back and the mode is not entered. True when in the mode.
    bool Enter();
    // Asks whether to upload the gains of a measured rectangle; Yes writes them and leaves
    // the mode without restoring anything, No stays. A refused write is shown and the mode
    // stays, with the saved gains.
    void Measured(const WHITE_BALANCE_RESULT& result);
    // Writes the saved gains back (unless they were replaced by an upload) and leaves. A
    // refused write is shown and the mode stays, so that leaving can be tried again.
    bool Leave();
    // Leaves at once without boxes (the window goes): the saved gains are written back as far
    // as the camera takes them.
    void Abandon();

private:
    GenApi::IInteger* Gain(int index) const;
    // Writes four values, R first; throws the first failure.
    void WriteGains(const int64_t values[4]);
    // Writes each of four values that the camera takes, ignoring refusals.
    void WriteGainsQuietly(const int64_t values[4]);
    void ShowError(const char* description);

    GenApi::CNodeMapRef& m_camera;
    IPrompts& m_prompts;
    QWidget* m_parent;
    bool m_active = false;
    // The saved gains are still to be written back on leaving. A separate flag, so that a
    // camera whose four gains were all 0 gets them back too.
    bool m_restore = false;
    int64_t m_saved[4] = {};
};

}  // namespace snapview
