/*
 * Holds a camera's four gains at 1.0 for a while and puts the old ones back afterwards. Enter
 * keeps the old gains, Measured offers new ones to the user, and Leave or Abandon restores the old
 * ones unless an upload replaced them. Two flags drive this: m_active says the mode is on, and
 * m_restore says m_saved still has to go back to the camera.
 */
#include "snapview/camwnd/WhiteBalanceMode.h"

#include <QString>
#include <algorithm>

#include "snapview/nodemaps/NodeMaps.h"

namespace snapview {

namespace {

// This order is the index order of the four-value gain arrays here, so m_saved[3] belongs to
// WhiteBalanceB.
constexpr const char* kGainFeatures[4] = {"WhiteBalanceR", "WhiteBalanceG1", "WhiteBalanceG2",
                                          "WhiteBalanceB"};
// The question is captioned with this name, whatever the program's windows are called.
constexpr const char* kQuestionCaption = "Snapview";

}  // namespace

CWhiteBalanceMode::CWhiteBalanceMode(GenApi::CNodeMapRef& camera, IPrompts& prompts,
                                     QWidget* parent)
    : m_camera(camera), m_prompts(prompts), m_parent(parent) {}

bool CWhiteBalanceMode::Available(const GenApi::CNodeMapRef& camera) {
    for (const char* feature : kGainFeatures) {
        if (camera._GetNode(feature) == nullptr) {
            return false;
        }
    }
    return true;
}

GenApi::IInteger* CWhiteBalanceMode::Gain(int index) const {
    return GetIntegerFeature(m_camera, kGainFeatures[index]);
}

void CWhiteBalanceMode::WriteGains(const int64_t values[4]) {
    for (int i = 0; i < 4; ++i) {
        Gain(i)->SetValue(values[i], true);
    }
}

void CWhiteBalanceMode::WriteGainsQuietly(const int64_t values[4]) {
    for (int i = 0; i < 4; ++i) {
        try {
            Gain(i)->SetValue(values[i], true);
        } catch (const GenICam::GenericException&) {
        }
    }
}

void CWhiteBalanceMode::ShowError(const char* description) {
    m_prompts.MessageBox(m_parent, "Error", QString::fromUtf8(description), EIcon::Error,
                         EButtons::Ok);
}

bool CWhiteBalanceMode::Enter() {
    if (m_active) {
        return true;
    }
    // Reads go into a local array first, so a refused read leaves m_saved and the camera as they
    // were.
    int64_t saved[4] = {};
    try {
        for (int i = 0; i < 4; ++i) {
            saved[i] = Gain(i)->GetValue();
        }
    } catch (const GenICam::GenericException& failure) {
        ShowError(failure.GetDescription());
        return false;
    }
    try {
        const int64_t one[4] = {kWhiteBalanceOne, kWhiteBalanceOne, kWhiteBalanceOne,
                                kWhiteBalanceOne};
        WriteGains(one);
    } catch (const GenICam::GenericException& failure) {
        ShowError(failure.GetDescription());
        // Outside the mode nothing would write them back later.
        WriteGainsQuietly(saved);
        return false;
    }
    // Only a complete entry gets here; the state changes after the last camera call that can
    // throw.
    std::copy(saved, saved + 4, m_saved);
    m_restore = true;
    m_active = true;
    return true;
}

void CWhiteBalanceMode::Measured(const WHITE_BALANCE_RESULT& result) {
    if (!m_active) {
        return;
    }
    const QString question = QString::fromStdString(WhiteBalanceQuestion(m_saved, result));
    if (m_prompts.MessageBox(m_parent, kQuestionCaption, question, EIcon::Question,
                             EButtons::YesNo) != EAnswer::Yes) {
        return;
    }
    // The measurement has one green gain, which goes to both G1 and G2.
    const int64_t gains[4] = {GainToFeature(result.gainRed), GainToFeature(result.gainGreen),
                              GainToFeature(result.gainGreen), GainToFeature(result.gainBlue)};
    try {
        WriteGains(gains);
    } catch (const GenICam::GenericException& failure) {
        ShowError(failure.GetDescription());
        // m_restore is still true, so even if some of the four writes went through, a later Leave
        // puts the saved gains back.
        return;
    }
    std::fill(m_saved, m_saved + 4, 0);
    // With the flag cleared Leave skips its write, which would otherwise send the zeros just
    // stored over the uploaded gains.
    m_restore = false;
    Leave();
}

bool CWhiteBalanceMode::Leave() {
    if (!m_active) {
        return true;
    }
    if (m_restore) {
        try {
            WriteGains(m_saved);
        } catch (const GenICam::GenericException& failure) {
            ShowError(failure.GetDescription());
            return false;
        }
        m_restore = false;
    }
    m_active = false;
    return true;
}

void CWhiteBalanceMode::Abandon() {
    if (m_active && m_restore) {
        WriteGainsQuietly(m_saved);
    }
    // The state is cleared even when the camera refuses the writes, so a second call does nothing.
    m_restore = false;
    m_active = false;
}

}  // namespace snapview
