/*
 * Presents a camera's feature description as a tree of editable rows and carries edits back to the
 * camera. Setting the xml loads a GenApi node map, connects it to the control as its port and
 * walks it from "Root", making rows for the features that can be shown. Register transfers of the
 * node map come back to the control, which passes them to the host's port. A changed row goes from
 * the tree's notification through the host's veto to its node and is then refreshed. Building,
 * editing and locking share the table that ties rows to nodes; its pointers are good only while
 * the node map lives.
 */
#include "nodescope/NodescopeCtrl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "components/Message.h"
#include "nodescope/ServerState.h"
#include "proptree/IPAddressCtrl.h"
#include "proptree/IntegerEdit.h"
#include "proptree/PropTree.h"
#include "proptree/PropTreeItemCheck.h"
#include "proptree/PropTreeItemCombo.h"
#include "proptree/PropTreeItemEdit.h"
#include "proptree/PropTreeItemIPAddress.h"
#include "proptree/PropTreeItemIntegerEdit.h"

namespace nodescope {

using namespace components;
using namespace GenApi;
using proptree::CPropTreeItem;

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

const char* Description(const GenICam::GenericException& e) {
    return e.GetDescription();
}

// The help text a row shows: the longer description, or the tool tip when there is none.
QString HelpText(INode* node) {
    const gcstring description = node->GetDescription();
    return Text(description.empty() ? node->GetToolTip() : description);
}

// Yields a reference, so callers need no null check. A node of another type raises a GenICam
// exception, which AddNode turns into its question and ItemChanged into an error box.
template <typename T>
T& As(INode* node) {
    T* typed = dynamic_cast<T*>(node);
    if (typed == nullptr) {
        GENICAM_THROW(LogicalErrorException, "node ", node->GetName(),
                      " does not have the expected type");
    }
    return *typed;
}

}  // namespace

CNodescopeCtrl::CNodescopeCtrl(QWidget* parent)
    : QWidget(parent), m_tree(new proptree::CPropTree(this)), m_nodeMap() {
    // Paired with ServerObjectDestroyed in the destructor, so both run exactly once per control.
    ServerObjectCreated();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    // Capturing this is sound because the tree is a child widget and does not outlive the control.
    // Other notification codes are ignored.
    m_tree->SetNotifyHandler([this](int code, CPropTreeItem* item) {
        if (code == proptree::PTN_ITEMCHANGED) {
            ItemChanged(item);
        }
    });
    // Called for its side effect: the first call registers the event type, and later calls return
    // the stored number.
    NodeChangedMessage();
}

// The tree is a child widget, which QWidget's destructor deletes only after this class's members
// are gone. Without emptying it by hand here, its rows would still exist when the node map is
// destroyed.
CNodescopeCtrl::~CNodescopeCtrl() {
    // The rows point into the node map: they go first.
    m_tree->DeleteAllItems();
    m_nodeTable.clear();
    m_nodeMap.reset();
    ServerObjectDestroyed();
}

// ---- Component interfaces ---------------------------------------------------------------

HRESULT CNodescopeCtrl::QueryInterface(const IID& iid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // The three ids share one interface pointer. The cast is needed because the class also derives
    // from QWidget: a void* must hold the address of the _DNodescope part, since callers cast it
    // straight back to that type.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID__DNodescope) {
        *ppv = static_cast<_DNodescope*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// There is no reference count, and QueryInterface adds no claim either. The first Release destroys
// the control, so a holder may call it once and must then drop every pointer it obtained.
void CNodescopeCtrl::Release() {
    delete this;
}

// Names match without regard to case, so "XML" and "xml" both give 1. On an unknown name id is
// left as it was.
HRESULT CNodescopeCtrl::GetIDsOfNames(const std::string& name, DISPID& id) {
    static const std::pair<const char*, DISPID> kNames[] = {
        {"xml", DISPID_XML},           {"portName", DISPID_PORTNAME}, {"port", DISPID_PORT},
        {"readOnly", DISPID_READONLY}, {"locked", DISPID_LOCKED},     {"AboutBox", DISPID_ABOUTBOX},
    };
    for (const auto& [known, knownId] : kNames) {
        if (QString::fromStdString(name).compare(QLatin1String(known), Qt::CaseInsensitive) == 0) {
            id = knownId;
            return S_OK;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT CNodescopeCtrl::Invoke(DISPID id, uint16_t flags, const std::vector<VARIANT>& args,
                               VARIANT* result) {
    // Handled first because its id, -552, lies outside the property range tested below. The flags
    // are compared as a whole here and further down, so a combination of flags matches no branch.
    if (id == DISPID_ABOUTBOX) {
        if (flags != DISPATCH_METHOD) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (!args.empty()) {
            return DISP_E_BADPARAMCOUNT;
        }
        AboutBox();
        return S_OK;
    }
    // From here on id is one of 1 to 5. The default branches below rely on that: reading takes
    // default as locked, writing takes it as readOnly or locked. A new property id needs its own
    // case in both switches.
    if (id < DISPID_XML || id > DISPID_LOCKED) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (flags == DISPATCH_PROPERTYGET) {
        if (!args.empty()) {
            return DISP_E_BADPARAMCOUNT;
        }
        if (result == nullptr) {
            return E_POINTER;
        }
        switch (id) {
            case DISPID_XML:
                *result = m_xml;
                break;
            case DISPID_PORTNAME:
                *result = m_portName;
                break;
            case DISPID_PORT:
                *result = m_portObject;
                break;
            case DISPID_READONLY:
                *result = m_readOnly;
                break;
            default:
                *result = m_locked;
                break;
        }
        return S_OK;
    }
    if (flags != DISPATCH_PROPERTYPUT) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (args.size() != 1) {
        return DISP_E_BADPARAMCOUNT;
    }
    const VARIANT& value = args[0];
    switch (id) {
        case DISPID_XML:
        case DISPID_PORTNAME: {
            const auto* text = std::get_if<std::string>(&value);
            if (text == nullptr) {
                return DISP_E_TYPEMISMATCH;
            }
            id == DISPID_XML ? SetXml(*text) : SetPortName(*text);
            return S_OK;
        }
        case DISPID_PORT:
            // An empty variant stands for no port. It is told apart from a value of the wrong
            // type, which is refused and leaves the current port in place.
            if (std::holds_alternative<std::monostate>(value)) {
                SetPort(nullptr);
                return S_OK;
            }
            if (const auto* port = std::get_if<IUnknown*>(&value)) {
                SetPort(*port);
                return S_OK;
            }
            return DISP_E_TYPEMISMATCH;
        default: {
            bool flag = false;
            // Booleans and 32-bit integers are both accepted; for an integer, 0 is false and any
            // other value true, so -1 sets the flag.
            if (const auto* b = std::get_if<bool>(&value)) {
                flag = *b;
            } else if (const auto* i = std::get_if<int32_t>(&value)) {
                flag = *i != 0;
            } else {
                return DISP_E_TYPEMISMATCH;
            }
            id == DISPID_READONLY ? SetReadOnly(flag) : SetLocked(flag);
            return S_OK;
        }
    }
}

// ---- Properties -------------------------------------------------------------------------

void CNodescopeCtrl::SetXml(const std::string& xml) {
    // Stored before the build because BuildTree reads m_xml. The text is kept even if loading it
    // fails, so GetXml still returns what was set.
    m_xml = xml;
    BuildTree();
}

void CNodescopeCtrl::SetPortName(const std::string& portName) {
    m_portName = portName;
    SetModifiedFlag(true);
}

void CNodescopeCtrl::SetPort(IUnknown* port) {
    m_portObject = port;
    // Cleared first, so that null or an object without _IPort leaves no earlier port in use; Read
    // and Write then throw. The node map is connected to this control and not to the port, so a
    // new port serves the next transfer without a rebuild.
    m_port = nullptr;
    void* typed = nullptr;
    if (port != nullptr && SUCCEEDED(port->QueryInterface(IID__IPort, &typed))) {
        m_port = static_cast<_IPort*>(typed);
    }
    SetModifiedFlag(true);
}

void CNodescopeCtrl::SetReadOnly(bool readOnly) {
    // Rows already in the tree keep their state: the flag is looked at when a row is built and
    // when ApplyLock runs. This is why it has to be set before the xml.
    m_readOnly = readOnly;
    SetModifiedFlag(true);
}

void CNodescopeCtrl::SetLocked(bool locked) {
    m_locked = locked;
    ApplyLock();
    SetModifiedFlag(true);
}

void CNodescopeCtrl::AboutBox() {
    Box(QStringLiteral("Nodescope Control, Version 1.0"), EPromptIcon::Information,
        EPromptButtons::Ok, QStringLiteral("About Nodescope Control"));
}

void CNodescopeCtrl::SetPrompt(IPrompt* prompt) {
    // The pointer is kept, not owned: the prompt must stay valid until it is replaced or the
    // control is gone. Null brings back the default prompt.
    m_prompt = prompt;
}

int CNodescopeCtrl::Box(const QString& text, EPromptIcon icon, EPromptButtons buttons,
                        const QString& caption) {
    IPrompt& prompt = m_prompt != nullptr ? *m_prompt : DefaultPrompt();
    return prompt.MessageBox(this, text, caption, icon, buttons);
}

void CNodescopeCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Sets the column afresh on every resize to half the new width, rounded down: a width of 401
    // gives 200.
    m_tree->SetColumn(event->size().width() / 2);
}

// ---- The port the node map reads through ------------------------------------------------

void CNodescopeCtrl::Read(void* buffer, int64_t address, int64_t length) {
    // The length is tested while still signed; a negative one cast to uint64_t would become an
    // enormous count. The port is looked at only when it exists. All three failures leave as one
    // GenICam exception, which travels through the node map to whoever asked for the value.
    if (m_port == nullptr || length < 0 ||
        FAILED(m_port->Read(static_cast<uint64_t>(address), static_cast<uint8_t*>(buffer),
                            static_cast<uint64_t>(length)))) {
        throw GenICam::AccessException("Failure reading device data", "NodescopeCtrl", 68);
    }
}

void CNodescopeCtrl::Write(const void* buffer, int64_t address, int64_t length) {
    // Same checks as in Read. The exception raised here passes up through the node's SetValue or
    // Execute, so WriteRow never reaches the line that marks the row as written.
    if (m_port == nullptr || length < 0 ||
        FAILED(m_port->Write(static_cast<uint64_t>(address), static_cast<const uint8_t*>(buffer),
                             static_cast<uint64_t>(length)))) {
        throw GenICam::AccessException("Failure writing device data", "NodescopeCtrl", 74);
    }
}

// ---- Tree build -------------------------------------------------------------------------

void CNodescopeCtrl::ResetTree() {
    m_tree->DeleteAllItems();
    m_nodeTable.clear();
    m_nodeMap = std::make_unique<CNodeMapRef>("Device");
}

void CNodescopeCtrl::BuildTree() {
    // A second description replaces the first: rows, table and map start afresh.
    ResetTree();
    try {
        // The description is loaded before connecting, since the port name has to be found among
        // the nodes it defines. From the connection on, reading a node can call this control's
        // Read, so the host's port must have been set by then.
        m_nodeMap->_LoadXMLFromString(m_xml);
        m_nodeMap->_Connect(this, m_portName);
    } catch (const GenICam::GenericException& e) {
        Box(Text(Description(e)), EPromptIcon::Error, EPromptButtons::Ok);
        // ResetTree has already removed the rows and the table, so nothing points into this map
        // any more. A null map is also what tells ApplyLock that there is no lock feature to
        // write.
        m_nodeMap.reset();
        return;
    } catch (const std::exception& e) {
        Box(Text(e.what()), EPromptIcon::Error, EPromptButtons::Ok);
        m_nodeMap.reset();
        return;
    }
    // A description without a "Root" node is no error: the tree simply stays empty.
    INode* root = m_nodeMap->_GetNode("Root");
    if (root != nullptr) {
        try {
            AddNode(nullptr, root);
        } catch (...) {
            // The answer No at a top-level feature ends the build quietly.
        }
    }
    m_tree->UpdatedItems();
    SetModifiedFlag(true);
}

// Recursion is bounded: the node map refuses descriptions whose categories list an
// ancestor or nest more than 64 deep.
void CNodescopeCtrl::AddNode(CPropTreeItem* parent, INode* node) {
    if (node == nullptr) {
        return;
    }
    try {
        if (node->GetVisibility() == Invisible) {
            return;
        }
        // Features that are not implemented or not available get no row. The test comes before
        // MakeRow, which would otherwise try to read their values from the camera.
        const EAccessMode mode = node->GetAccessMode();
        if (mode == NI || mode == NA) {
            return;
        }
        const std::string name = node->GetName();
        const ERowKind kind = RowKindOf(node->GetPrincipalInterfaceType(), name);
        if (kind == ERowKind::None) {
            return;
        }
        // The two float fields start empty; MakeRow fills them for float rows, the only kind that
        // uses them.
        ROW_ENTRY entry{node, kind, 0.0, std::string()};
        // The row is completed before it enters the tree. If reading the value throws, the
        // unique_ptr discards the half-made row, and neither the tree nor the table has a trace of
        // it.
        std::unique_ptr<CPropTreeItem> row = MakeRow(node, kind, entry);
        row->SetLabelText(Text(name));
        row->SetInfoText(HelpText(node));
        row->ReadOnly(m_readOnly || mode == RO);
        CPropTreeItem* item = m_tree->InsertItem(std::move(row), parent);
        // The table takes a copy of entry, so this must follow MakeRow; otherwise the float value
        // and text it recorded would be missing.
        m_nodeTable.emplace(item, entry);
        if (kind != ERowKind::Category) {
            return;
        }
        item->Expand(true);
        value_vector features;
        As<ICategory>(node).GetFeatures(features);
        for (IValue* feature : features) {
            try {
                AddNode(item, feature != nullptr ? feature->GetNode() : nullptr);
            } catch (...) {
                // No at a feature, or any other failure: the rest of this category is skipped.
                break;
            }
        }
    } catch (const GenICam::GenericException& e) {
        const QString text =
            QStringLiteral(
                "[%1] could not be accessed: %2\n\nDo you want to read the rest of the "
                "parameters?")
                .arg(Text(node->GetName()), Text(Description(e)));
        // Yes returns normally, and the caller's loop goes on with the next feature. No rethrows
        // into that loop, which ends its category only. With category A holding a1 and a2,
        // followed by category B, No at a1 skips a2, but B is still built.
        if (Box(text, EPromptIcon::Error, EPromptButtons::YesNo) == IDYES) {
            return;
        }
        throw;
    }
}

// Reads the current value and limits from the camera, so it can throw from nearly every case.
// Besides returning the row, it records in entry what WriteRow later needs to recognise an
// untouched float.
std::unique_ptr<CPropTreeItem> CNodescopeCtrl::MakeRow(INode* node, ERowKind kind,
                                                       ROW_ENTRY& entry) {
    switch (kind) {
        case ERowKind::Category:
            return std::make_unique<proptree::CPropTreeItemX>();
        case ERowKind::IPAddress: {
            auto row = std::make_unique<proptree::CPropTreeItemIPAddress>();
            // Keeps the low 32 bits, so an address that arrives sign-extended becomes positive
            // again: -1062731519 turns into 3232235777, which is 192.168.1.1.
            row->SetItemValue(As<IInteger>(node).GetValue() & 0xFFFFFFFF);
            return row;
        }
        case ERowKind::MACAddress: {
            auto row = std::make_unique<proptree::CPropTreeItemMACAddress>();
            row->SetValue64(static_cast<uint64_t>(As<IInteger>(node).GetValue()));
            return row;
        }
        case ERowKind::Integer:
        case ERowKind::IntegerQuiet:
        case ERowKind::Timestamp: {
            IInteger& integer = As<IInteger>(node);
            const int64_t minimum = integer.GetMin();
            const int64_t maximum = integer.GetMax();
            const int64_t increment = integer.GetInc();
            const int64_t value = integer.GetValue();
            if (kind == ERowKind::Timestamp) {
                auto row = std::make_unique<proptree::CPropTreeItemTimestampEdit>(minimum, maximum,
                                                                                  increment, true);
                row->SetValue64(static_cast<uint64_t>(value));
                return row;
            }
            // Integer and IntegerQuiet differ only in the last argument here; writing, refreshing
            // and scripted edits treat them alike.
            auto row = std::make_unique<proptree::CPropTreeItemIntegerEdit>(
                minimum, maximum, increment, kind == ERowKind::Integer);
            row->SetItemValue(value);
            return row;
        }
        case ERowKind::Float: {
            auto row = std::make_unique<proptree::CPropTreeItemEditX>();
            // The exact value is kept beside its text because formatting may lose digits. WriteRow
            // needs both to tell an edit from a row that was merely left.
            entry.floatValue = As<IFloat>(node).GetValue();
            entry.floatText = FormatFloat(entry.floatValue);
            row->SetText(Text(entry.floatText));
            return row;
        }
        case ERowKind::Enumeration: {
            auto row = std::make_unique<proptree::CPropTreeItemComboX>();
            IEnumeration& enumeration = As<IEnumeration>(node);
            node_vector entries;
            enumeration.GetEntries(entries);
            for (INode* entryNode : entries) {
                // Unavailable entries are left out, so a position in the list says nothing about
                // the entry's value; the value travels as item data instead. With values 0, 1 and
                // 5 and the second unavailable, two strings are added, carrying 0 and 5.
                const EAccessMode mode = entryNode->GetAccessMode();
                if (mode == NI || mode == NA) {
                    continue;
                }
                IEnumEntry& enumEntry = As<IEnumEntry>(entryNode);
                const int index = row->AddString(Text(enumEntry.GetSymbolic()));
                row->SetItemData(index, enumEntry.GetValue());
            }
            // Selects by entry value, not by position, so the list has to be filled first.
            row->SetItemValue(enumeration.GetIntValue());
            return row;
        }
        case ERowKind::Boolean: {
            auto row = std::make_unique<proptree::CPropTreeItemCheck>();
            row->SetItemValue(As<IBoolean>(node).GetValue() ? 1 : 0);
            return row;
        }
        case ERowKind::String: {
            auto row = std::make_unique<proptree::CPropTreeItemEditX>();
            row->SetText(Text(As<IString>(node).GetValue()));
            return row;
        }
        case ERowKind::Command:
        default: {
            auto row = std::make_unique<proptree::CPropTreeItemComboX>();
            // A command has no value to show; its row is a list whose single entry, at index 0,
            // stands for running it.
            row->SetItemData(row->AddString(QStringLiteral("Apply")), 0);
            row->SetCurSel(0);
            return row;
        }
    }
}

// A feature listed in several categories has several rows with the same name. The one with the
// lowest control id wins, whatever order the table is walked in: of ids 12 and 7, the row with 7
// is returned.
CPropTreeItem* CNodescopeCtrl::FindItem(const std::string& name) const {
    CPropTreeItem* found = nullptr;
    int foundId = 0;
    for (const auto& [item, entry] : m_nodeTable) {
        if (entry.node->GetName() == name && (found == nullptr || item->GetCtrlID() < foundId)) {
            found = item;
            foundId = item->GetCtrlID();
        }
    }
    return found;
}

INode* CNodescopeCtrl::GetNodeForItem(const CPropTreeItem* item) const {
    // The const_cast serves only the lookup, as the table is keyed by non-const pointers; the item
    // is not touched.
    const auto found = m_nodeTable.find(const_cast<CPropTreeItem*>(item));
    return found == m_nodeTable.end() ? nullptr : found->second.node;
}

// ---- Write-back -------------------------------------------------------------------------

bool CNodescopeCtrl::AskHost(INode* node) {
    // The message carries a bare pointer into this local string, so the string must live until
    // SendMessage returns and the message must not be queued for later. A result of 0 lets the
    // write go ahead.
    const std::string name = node->GetName();
    return SendMessage(parentWidget(), NodeChangedMessage(),
                       reinterpret_cast<uintptr_t>(name.c_str()), 0) == 0;
}

// Writes, refreshes, and only then reports. The box comes last so that the rows are already up to
// date while the user reads it. Items without a table entry are ignored.
void CNodescopeCtrl::ItemChanged(CPropTreeItem* item) {
    const auto found = m_nodeTable.find(item);
    if (found == m_nodeTable.end()) {
        return;
    }
    ROW_ENTRY& entry = found->second;
    // Passed by reference instead of returned, so that it is still correct when WriteRow throws:
    // it stays false unless the node accepted the value.
    bool written = false;
    std::string error;
    try {
        WriteRow(item, entry, written, error);
    } catch (const GenICam::GenericException& e) {
        error = Description(e);
    } catch (...) {
        // Anything else is dropped; the row still shows the camera's value below.
    }
    // Rows that were not written show the camera's value again.
    try {
        RefreshRow(item, entry, !written);
    } catch (const GenICam::GenericException& e) {
        // The first error is kept. When a write fails and the refresh fails after it, the user
        // sees the reason for the write.
        if (error.empty()) {
            error = Description(e);
        }
    } catch (...) {
    }
    m_tree->UpdatedItems();
    if (!error.empty()) {
        Box(Text(error), EPromptIcon::Error, EPromptButtons::Ok);
    }
}

// Each case takes the value from the row, asks the host, writes, and sets written last. A refusal
// by the host leaves both written false and error empty, so ItemChanged restores the camera's
// value without showing a box. The true passed to the node asks GenApi to verify the access and
// the value.
void CNodescopeCtrl::WriteRow(CPropTreeItem* item, ROW_ENTRY& entry, bool& written,
                              std::string& error) {
    INode* node = entry.node;
    switch (entry.kind) {
        case ERowKind::IPAddress: {
            const uint32_t address = static_cast<uint32_t>(item->GetItemValue());
            if (AskHost(node)) {
                As<IInteger>(node).SetValue(static_cast<int64_t>(address), true);
                written = true;
            }
            return;
        }
        // MAC addresses are display only: the host is not asked and nothing is written.
        case ERowKind::MACAddress:
            return;
        case ERowKind::Integer:
        case ERowKind::IntegerQuiet:
        case ERowKind::Timestamp: {
            const int64_t value = item->GetItemValue();
            if (AskHost(node)) {
                As<IInteger>(node).SetValue(value, true);
                written = true;
            }
            return;
        }
        case ERowKind::Float: {
            const std::string text =
                static_cast<proptree::CPropTreeItemEdit*>(item)->GetText().toStdString();
            // Unchanged text writes back the value that was read, not its rounded text.
            std::optional<double> value = entry.floatValue;
            // Compares text with text. Parsing the unchanged text would yield the shortened number
            // and write it back over the exact one.
            if (text != entry.floatText) {
                value = ParseFloat(text);
            }
            // Unreadable text is rejected before the host is asked. As nothing was written, the
            // refresh puts the camera's number back in the row.
            if (!value) {
                error = "\"" + text + "\" is not a number.";
                return;
            }
            if (AskHost(node)) {
                As<IFloat>(node).SetValue(*value, true);
                written = true;
            }
            return;
        }
        case ERowKind::Enumeration: {
            auto* combo = static_cast<proptree::CPropTreeItemCombo*>(item);
            // Without a selection there is no entry value to write, so the host is not asked
            // either.
            if (combo->GetCurSel() < 0) {
                return;
            }
            const int64_t value = combo->GetItemValue();
            if (AskHost(node)) {
                As<IEnumeration>(node).SetIntValue(value, true);
                written = true;
            }
            return;
        }
        case ERowKind::Boolean: {
            const bool value = item->GetItemValue() != 0;
            if (AskHost(node)) {
                As<IBoolean>(node).SetValue(value, true);
                written = true;
            }
            return;
        }
        case ERowKind::String: {
            const std::string value =
                static_cast<proptree::CPropTreeItemEdit*>(item)->GetText().toStdString();
            if (AskHost(node)) {
                As<IString>(node).SetValue(value, true);
                written = true;
            }
            return;
        }
        case ERowKind::Command:
            // Only a choice of "Apply" runs the command, never a focus change.
            if (static_cast<proptree::CPropTreeItemCombo*>(item)->CommittedByChoice() &&
                AskHost(node)) {
                As<ICommand>(node).Execute(true);
                written = true;
            }
            return;
        default:
            return;
    }
}

// Float, enumeration and string rows always show the camera's value after an edit; the
// other rows keep what was written, and show the camera's value when nothing was.
void CNodescopeCtrl::RefreshRow(CPropTreeItem* item, ROW_ENTRY& entry, bool all) {
    INode* node = entry.node;
    switch (entry.kind) {
        case ERowKind::Float: {
            // Value and text must move on together. With a stale floatText, the next untouched
            // commit would look like an edit.
            entry.floatValue = As<IFloat>(node).GetValue();
            entry.floatText = FormatFloat(entry.floatValue);
            static_cast<proptree::CPropTreeItemEdit*>(item)->SetText(Text(entry.floatText));
            break;
        }
        case ERowKind::Enumeration:
            item->SetItemValue(As<IEnumeration>(node).GetIntValue());
            break;
        case ERowKind::String:
            static_cast<proptree::CPropTreeItemEdit*>(item)->SetText(
                Text(As<IString>(node).GetValue()));
            break;
        case ERowKind::Command:
            static_cast<proptree::CPropTreeItemCombo*>(item)->SetCurSel(0);
            break;
        case ERowKind::IPAddress:
            if (all) {
                item->SetItemValue(As<IInteger>(node).GetValue() & 0xFFFFFFFF);
            }
            break;
        case ERowKind::Integer:
        case ERowKind::IntegerQuiet:
        case ERowKind::Timestamp:
        case ERowKind::Boolean:
            if (all) {
                item->SetItemValue(entry.kind == ERowKind::Boolean
                                       ? (As<IBoolean>(node).GetValue() ? 1 : 0)
                                       : As<IInteger>(node).GetValue());
            }
            break;
        // Category and MAC address rows have nothing to reload, and they also skip the OnRefresh
        // call below.
        default:
            return;
    }
    item->OnRefresh();
}

// ---- Scripted edits ---------------------------------------------------------------------

namespace {

bool ParseIPv4(const std::string& text, uint32_t& address) {
    address = 0;
    int parts = 0;
    size_t position = 0;
    while (parts < 4) {
        size_t end = position;
        uint32_t part = 0;
        // At most three digits are taken, so part stays below 1000 and cannot overflow. In
        // "1234.1.1.1" the scan stops at the 4, which is not a dot, and the text is refused.
        while (end < text.size() && end - position < 3 && text[end] >= '0' && text[end] <= '9') {
            part = part * 10 + static_cast<uint32_t>(text[end] - '0');
            ++end;
        }
        // No digit at all means an empty part, as in "1..2.3" or after the last dot of "1.2.3.".
        if (end == position || part > 255) {
            return false;
        }
        address = address << 8 | part;
        ++parts;
        if (parts < 4 && (end >= text.size() || text[end] != '.')) {
            return false;
        }
        position = end + 1;
        if (parts == 4 && end != text.size()) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Performs an edit through the row's own editor, so that it takes the same way as a user's, host
// veto included. True means that the value was entered and committed, not that the camera took it;
// a failed write is reported by ItemChanged's box.
bool CNodescopeCtrl::EditRow(const std::string& name, const std::string& value,
                             std::string& error) {
    CPropTreeItem* item = FindItem(name);
    if (item == nullptr) {
        error = "no feature '" + name + "' in the tree";
        return false;
    }
    const ERowKind kind = m_nodeTable.at(item).kind;
    if (kind == ERowKind::Category || kind == ERowKind::MACAddress || item->IsReadOnly()) {
        error = "feature '" + name + "' cannot be edited";
        return false;
    }
    uint32_t address = 0;
    int entry = -1;
    bool state = false;
    // Values are checked before the row is activated, so a refused one leaves the tree untouched.
    // Integer, float and string text is not checked here; it goes to the editor as it is.
    switch (kind) {
        case ERowKind::IPAddress:
            if (!ParseIPv4(value, address)) {
                error = "'" + value + "' is not an IPv4 address";
                return false;
            }
            break;
        case ERowKind::Enumeration: {
            auto* combo = static_cast<proptree::CPropTreeItemCombo*>(item);
            for (int i = 0; i < combo->GetCount(); ++i) {
                if (combo->GetString(i).toStdString() == value) {
                    entry = i;
                }
            }
            if (entry < 0) {
                error = "'" + value + "' is no entry of " + name;
                return false;
            }
            break;
        }
        case ERowKind::Boolean:
            if (value != "true" && value != "false" && value != "1" && value != "0") {
                error = "'" + value + "' is not true or false";
                return false;
            }
            state = value == "true" || value == "1";
            break;
        case ERowKind::Command:
            if (value != "Apply") {
                error = "a command takes the value Apply";
                return false;
            }
            break;
        default:
            break;
    }
    // Has to precede the switch below, which reaches into the editor of the active row.
    if (!m_tree->ActivateItem(item)) {
        error = "feature '" + name + "' cannot be edited";
        return false;
    }
    switch (kind) {
        case ERowKind::IPAddress:
            static_cast<proptree::CPropTreeItemIPAddress*>(item)->GetAddressCtrl()->SetAddress(
                address);
            break;
        case ERowKind::Integer:
        case ERowKind::IntegerQuiet:
        case ERowKind::Timestamp:
            static_cast<proptree::CPropTreeItemIntegerEdit*>(item)
                ->GetIntegerEdit()
                ->GetEdit()
                ->setText(Text(value));
            break;
        case ERowKind::Float:
        case ERowKind::String:
            static_cast<QLineEdit*>(item->GetEditor())->setText(Text(value));
            break;
        case ERowKind::Enumeration:
        case ERowKind::Command: {
            auto* combo = static_cast<QComboBox*>(item->GetEditor());
            // For a command entry is still -1, so the maximum picks index 0, its "Apply". Qt does
            // not emit activated when the index is set from code, hence the explicit signal. The
            // early return avoids a second commit through CommitActive.
            combo->setCurrentIndex(std::max(entry, 0));
            emit combo->activated(std::max(entry, 0));  // a choice commits by itself
            return true;
        }
        case ERowKind::Boolean: {
            auto* box = static_cast<QCheckBox*>(item->GetEditor());
            // A click toggles the box, so it is made only when the box shows the other state;
            // otherwise it would write the opposite of what was asked.
            if (box->isChecked() != state) {
                box->click();  // a click writes by itself
            }
            break;
        }
        default:
            break;
    }
    m_tree->CommitActive();
    return true;
}

// ---- Lock -------------------------------------------------------------------------------

bool CNodescopeCtrl::IsRowReadOnly(INode* node) const {
    if (m_readOnly) {
        return true;
    }
    try {
        return node->GetAccessMode() == RO;
    } catch (...) {
        // A feature whose access mode cannot be determined counts as read-only, so its row takes
        // no edits.
        return true;
    }
}

void CNodescopeCtrl::ApplyLock() {
    // The map is null before the first xml and after a failed load; only the flag is kept then.
    // The cast yields null for a missing node too, so descriptions without an integer
    // "TLParamsLocked" skip the write.
    INode* lock = m_nodeMap ? m_nodeMap->_GetNode("TLParamsLocked") : nullptr;
    if (auto* integer = dynamic_cast<IInteger*>(lock)) {
        try {
            integer->SetValue(m_locked ? 1 : 0, true);
        } catch (const GenICam::GenericException& e) {
            Box(Text(Description(e)), EPromptIcon::Error, EPromptButtons::Ok);
        } catch (...) {
        }
    }
    // Runs after the lock feature is written, because the access modes read here may depend on it.
    // It also runs when that write failed, so the rows reflect what the nodes report and not what
    // was requested.
    for (auto& [item, entry] : m_nodeTable) {
        item->ReadOnly(IsRowReadOnly(entry.node));
    }
    m_tree->UpdatedItems();
}

}  // namespace nodescope
