// What the control's tests share: a host port over sparse memory (big-endian helpers,
// failure switches, a write count), a host window that answers the node-changed
// message, a prompt that records the boxes and answers them from a script, and a
// description that has one feature of every row kind.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nodescope/Nodescope.h"
#include "nodescope/NodescopeCtrl.h"
#include "nodescope/Prompt.h"
#include "proptree/PropTree.h"
#include "proptree/PropTreeItem.h"

namespace nodescopetest {

class CHostPort : public nodescope::_IPort {
public:
    components::HRESULT QueryInterface(const components::IID& iid, void** ppv) override {
        if (iid == components::IID_IUnknown || iid == nodescope::IID__IPort) {
            *ppv = static_cast<nodescope::_IPort*>(this);
            return components::S_OK;
        }
        *ppv = nullptr;
        return components::E_NOINTERFACE;
    }
    void Release() override {}
    components::HRESULT Read(uint64_t address, uint8_t* buffer, uint64_t length) override {
        ++reads;
        if (failReads || failAddresses.count(address) != 0) {
            return components::E_FAIL;
        }
        for (uint64_t i = 0; i < length; ++i) {
            const auto found = memory.find(address + i);
            buffer[i] = found == memory.end() ? 0 : found->second;
        }
        return components::S_OK;
    }
    components::HRESULT Write(uint64_t address, const uint8_t* buffer, uint64_t length) override {
        ++writes;
        if (failWrites) {
            return components::E_FAIL;
        }
        for (uint64_t i = 0; i < length; ++i) {
            memory[address + i] = buffer[i];
        }
        return components::S_OK;
    }
    void SetBE(uint64_t address, uint64_t value, int length = 4) {
        for (int i = length - 1; i >= 0; --i, value >>= 8) {
            memory[address + static_cast<uint64_t>(i)] = static_cast<uint8_t>(value);
        }
    }
    uint64_t GetBE(uint64_t address, int length = 4) const {
        uint64_t value = 0;
        for (int i = 0; i < length; ++i) {
            const auto found = memory.find(address + static_cast<uint64_t>(i));
            value = value << 8 | (found == memory.end() ? 0 : found->second);
        }
        return value;
    }

    std::map<uint64_t, uint8_t> memory;
    int reads = 0;
    int writes = 0;
    bool failReads = false;
    bool failWrites = false;
    std::set<uint64_t> failAddresses;  // reads starting here fail
};

// The control's parent: records the node names it was asked about and answers `answer`.
class CHostWindow : public QWidget {
public:
    bool event(QEvent* event) override {
        if (event->type() == nodescope::NodeChangedMessage()) {
            auto* message = static_cast<components::CMessageEvent*>(event);
            asked.push_back(nodescope::NodeChangedName(*message));
            EXPECT_EQ(message->LParam(), 0);
            message->SetResult(answer);
            return true;
        }
        return QWidget::event(event);
    }
    std::vector<std::string> asked;
    intptr_t answer = 0;
};

struct PROMPT_RECORD {
    std::string text;
    std::string caption;
    nodescope::EPromptIcon icon;
    nodescope::EPromptButtons buttons;
};

class CScriptedPrompt : public nodescope::IPrompt {
public:
    int MessageBox(QWidget*, const QString& text, const QString& caption,
                   nodescope::EPromptIcon icon, nodescope::EPromptButtons buttons) override {
        shown.push_back({text.toStdString(), caption.toStdString(), icon, buttons});
        if (buttons == nodescope::EPromptButtons::Ok) {
            return nodescope::IDOK;
        }
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return nodescope::IDNO;
        }
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<PROMPT_RECORD> shown;
    std::deque<int> answers;
};

// Register addresses of the fixture description.
enum : uint64_t {
    kWidthReg = 0x100,
    kLockReg = 0x104,
    kGainReg = 0x108,  // 8-byte float
    kModeReg = 0x110,
    kFlagReg = 0x114,
    kStartReg = 0x118,
    kBigReg = 0x120,  // 8 bytes
    kPacketReg = 0x128,
    kStampReg = 0x130,  // 8 bytes
    kIpReg = 0x138,
    kMacReg = 0x140,    // 8 bytes
    kLabelReg = 0x200,  // 16 bytes
    kBrokenReg = 0x300,
};

std::string FixtureDescription();
// A description around the given nodes (a Port named "Device" included).
std::string Describe(const std::string& nodes);

// An application for the whole program (offscreen).
void EnsureApplication();

// A host window with a control inside, its port and a scripted prompt.
struct CControlRig {
    CControlRig();
    ~CControlRig();
    // Sets portName "Device", the port, readOnly, then xml.
    void Load(const std::string& xml, bool readOnly = false);
    proptree::CPropTreeItem* Item(const std::string& name) const;
    std::vector<std::string> Labels(const proptree::CPropTreeItem* parent) const;

    CHostPort port;
    CScriptedPrompt prompt;
    std::unique_ptr<CHostWindow> host;
    nodescope::CNodescopeCtrl* control;
};

}  // namespace nodescopetest
