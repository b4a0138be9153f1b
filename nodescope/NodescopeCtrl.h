// The feature explorer control: a property tree of a camera's features, built from the
// description text (xml) by walking the categories from "Root", over a node map that is
// connected, under portName, to the host's port. Edits go to the camera after the host
// agreed through the node-changed message sent to the parent window; locked writes the
// "TLParamsLocked" feature and re-evaluates which rows are read-only.
//
// Owned by its parent widget (or by whoever calls Release when it has none). The host's
// port is borrowed and must outlive the control or be replaced first. User-interface
// thread only; nothing thrown by the node map or the port leaves a Qt event handler.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "genicam/GenApi.h"
#include "nodescope/Nodescope.h"
#include "nodescope/Prompt.h"
#include "nodescope/RowKinds.h"

namespace proptree {
class CPropTree;
class CPropTreeItem;
}  // namespace proptree

namespace nodescope {

class CNodescopeCtrl : public QWidget, public _DNodescope, private GenApi::IPort {
public:
    explicit CNodescopeCtrl(QWidget* parent = nullptr);
    ~CNodescopeCtrl() override;

    // IUnknown
    HRESULT QueryInterface(const components::IID& iid, void** ppv) override;
    void Release() override;
    // IDispatch
    HRESULT GetIDsOfNames(const std::string& name, components::DISPID& id) override;
    HRESULT Invoke(components::DISPID id, uint16_t flags,
                   const std::vector<components::VARIANT>& args,
                   components::VARIANT* result) override;
    // _DNodescope
    void SetXml(const std::string& xml) override;
    std::string GetXml() const override { return m_xml; }
    void SetPortName(const std::string& portName) override;
    std::string GetPortName() const override { return m_portName; }
    void SetPort(components::IUnknown* port) override;
    components::IUnknown* GetPort() const override { return m_portObject; }
    void SetReadOnly(bool readOnly) override;
    bool GetReadOnly() const override { return m_readOnly; }
    void SetLocked(bool locked) override;
    bool GetLocked() const override { return m_locked; }
    void AboutBox() override;
    QWidget* GetWidget() override { return this; }

    // Message boxes go to prompt (null: Qt message boxes). The prompt is borrowed.
    void SetPrompt(IPrompt* prompt);
    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified) { m_modified = modified; }

    proptree::CPropTree& GetTree() const { return *m_tree; }
    // The row made for the feature of that name (the first, when listed twice), or null.
    proptree::CPropTreeItem* FindItem(const std::string& name) const;
    GenApi::INode* GetNodeForItem(const proptree::CPropTreeItem* item) const;
    // The node map the tree was built from (null before xml, or after it failed).
    GenApi::CNodeMapRef* GetNodeMap() const { return m_nodeMap.get(); }
    size_t GetRowCount() const { return m_nodeTable.size(); }
    // Edits the feature's row as a user does: activates it, puts value into its editor and
    // commits, so the host is asked and failures are shown as for any edit. Integers take
    // decimal text, addresses "a.b.c.d", enumerations an entry's name, booleans true/false
    // (or 1/0), commands "Apply". False, with the reason, when the row cannot take it.
    bool EditRow(const std::string& name, const std::string& value, std::string& error);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct ROW_ENTRY {
        GenApi::INode* node;
        ERowKind kind;
        double floatValue;      // float rows: the value read
        std::string floatText;  // float rows: the text shown for it
    };

    // GenApi::IPort over the host's port.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

    void BuildTree();
    void ResetTree();
    void AddNode(proptree::CPropTreeItem* parent, GenApi::INode* node);
    std::unique_ptr<proptree::CPropTreeItem> MakeRow(GenApi::INode* node, ERowKind kind,
                                                     ROW_ENTRY& entry);
    void ItemChanged(proptree::CPropTreeItem* item);
    void WriteRow(proptree::CPropTreeItem* item, ROW_ENTRY& entry, bool& written,
                  std::string& error);
    void RefreshRow(proptree::CPropTreeItem* item, ROW_ENTRY& entry, bool all);
    bool AskHost(GenApi::INode* node);
    bool IsRowReadOnly(GenApi::INode* node) const;
    void ApplyLock();
    int Box(const QString& text, EPromptIcon icon, EPromptButtons buttons,
            const QString& caption = QStringLiteral("Error"));

    proptree::CPropTree* m_tree;
    std::unique_ptr<GenApi::CNodeMapRef> m_nodeMap;
    std::string m_xml;
    std::string m_portName;
    components::IUnknown* m_portObject = nullptr;
    _IPort* m_port = nullptr;
    bool m_readOnly = false;
    bool m_locked = false;
    bool m_modified = false;
    std::map<proptree::CPropTreeItem*, ROW_ENTRY> m_nodeTable;
    IPrompt* m_prompt = nullptr;
};

}  // namespace nodescope
