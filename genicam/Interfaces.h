// The node map's interfaces: what a program sees of nodes, values, ports and the map.
// Nodes are owned by their node map; the pointers handed out stay valid until the map
// (CNodeMapRef) is destroyed. Every call takes the map's recursive lock, so nodes of
// one map may be used from several threads; GetLock() lets a caller group calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "genicam/Types.h"

namespace GenApi {

struct INode;
struct IValue;
struct INodeMap;

using node_vector = std::vector<INode*>;
using value_vector = std::vector<IValue*>;

// The map-wide recursive lock. Usable with std::lock_guard and std::unique_lock.
class CLock {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

using AutoLock = std::lock_guard<CLock>;

struct IBase {
    virtual ~IBase() = default;
    virtual EAccessMode GetAccessMode() const = 0;
};

// Raw byte access at 64-bit addresses. Programs implement it over their transport and
// throw GenICam::AccessException when a transfer fails; the Port nodes of a map also
// offer it, forwarding to the connected port.
struct IPort : virtual IBase {
    virtual void Read(void* pBuffer, int64_t Address, int64_t Length) = 0;
    virtual void Write(const void* pBuffer, int64_t Address, int64_t Length) = 0;
};

struct INode : virtual IBase {
    // FullQualified prefixes the name space ("Std::" or "Cust::").
    virtual gcstring GetName(bool FullQualified = false) const = 0;
    virtual ENameSpace GetNameSpace() const = 0;
    virtual EVisibility GetVisibility() const = 0;
    virtual gcstring GetToolTip() const = 0;
    virtual gcstring GetDescription() const = 0;
    // The DisplayName, or the name when the description gives none.
    virtual gcstring GetDisplayName() const = 0;
    virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
    virtual ECachingMode GetCachingMode() const = 0;
    // Drops every cached register value this node is computed from.
    virtual void InvalidateNode() = 0;
    // Nodes this one refers to, and nodes that refer to it, in no particular order.
    virtual void GetChildren(node_vector& Children) const = 0;
    virtual void GetParents(node_vector& Parents) const = 0;
    virtual INodeMap* GetNodeMap() const = 0;
};

struct IValue : virtual IBase {
    virtual INode* GetNode() = 0;
    virtual gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual void FromString(const gcstring& ValueStr, bool Verify = true) = 0;
};

// A node whose value selects which instance other features address (pSelected).
struct ISelector : virtual IBase {
    virtual bool IsSelector() const = 0;
    virtual void GetSelectedFeatures(value_vector& Features) const = 0;
    virtual void GetSelectingFeatures(value_vector& Features) const = 0;
};

struct IInteger : virtual IValue {
    // Verify checks the range and increment; access is always checked.
    virtual void SetValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetMin() = 0;
    virtual int64_t GetMax() = 0;
    virtual int64_t GetInc() = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;

    IInteger& operator=(int64_t Value) {
        SetValue(Value);
        return *this;
    }
    int64_t operator()() { return GetValue(); }
    int64_t operator*() { return GetValue(); }
};

struct IFloat : virtual IValue {
    virtual void SetValue(double Value, bool Verify = true) = 0;
    virtual double GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual bool HasInc() = 0;
    virtual double GetInc() = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;
    virtual EDisplayNotation GetDisplayNotation() const = 0;
    virtual int64_t GetDisplayPrecision() const = 0;

    IFloat& operator=(double Value) {
        SetValue(Value);
        return *this;
    }
    double operator()() { return GetValue(); }
    double operator*() { return GetValue(); }
};

struct IBoolean : virtual IValue {
    virtual void SetValue(bool Value, bool Verify = true) = 0;
    virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) = 0;

    IBoolean& operator=(bool Value) {
        SetValue(Value);
        return *this;
    }
    bool operator()() { return GetValue(); }
};

struct IString : virtual IValue {
    virtual void SetValue(const gcstring& Value, bool Verify = true) = 0;
    virtual gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetMaxLength() = 0;

    IString& operator=(const gcstring& Value) {
        SetValue(Value);
        return *this;
    }
    gcstring operator()() { return GetValue(); }
};

struct IEnumEntry : virtual IValue {
    virtual int64_t GetValue() = 0;
    virtual gcstring GetSymbolic() const = 0;
};

struct IEnumeration : virtual IValue {
    // Symbolic names of the entries that are available now.
    virtual void GetSymbolics(StringList_t& Symbolics) = 0;
    // Every entry, in document order.
    virtual void GetEntries(node_vector& Entries) = 0;
    virtual void SetIntValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;
    // Null when no entry has that name or value.
    virtual IEnumEntry* GetEntryByName(const gcstring& Symbolic) = 0;
    virtual IEnumEntry* GetEntry(int64_t IntValue) = 0;
    // Null when the current value matches no entry.
    virtual IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) = 0;

    IEnumeration& operator=(const gcstring& Symbolic) {
        FromString(Symbolic);
        return *this;
    }
};

struct ICommand : virtual IValue {
    virtual void Execute(bool Verify = true) = 0;
    // True once the device has finished the command (or when it cannot be asked).
    virtual bool IsDone(bool Verify = true) = 0;
    void operator()() { Execute(); }
};

struct ICategory : virtual IValue {
    virtual void GetFeatures(value_vector& Features) const = 0;
};

struct IRegister : virtual IValue {
    // Length must equal GetLength().
    virtual void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) = 0;
    virtual void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false,
                     bool IgnoreCache = false) = 0;
    virtual int64_t GetLength() = 0;
    virtual int64_t GetAddress() = 0;
};

struct INodeMap {
    virtual ~INodeMap() = default;
    // Every node, in document order (enumeration entries follow their enumeration).
    virtual void GetNodes(node_vector& Nodes) const = 0;
    // Null when there is no node of that name.
    virtual INode* GetNode(const gcstring& Name) const = 0;
    // Drops every cached register value.
    virtual void InvalidateNodes() const = 0;
    // Connects a program's port to the Port node of that name; throws
    // LogicalErrorException when the description has no such Port node.
    virtual void Connect(IPort* pPort, const gcstring& PortName) const = 0;
    virtual gcstring GetDeviceName() const = 0;
    virtual CLock& GetLock() const = 0;
};

// Access tests that accept null (a missing node is neither readable nor writable).
inline bool IsReadable(const IBase* p) {
    return p != nullptr && IsReadable(p->GetAccessMode());
}
inline bool IsWritable(const IBase* p) {
    return p != nullptr && IsWritable(p->GetAccessMode());
}
inline bool IsImplemented(const IBase* p) {
    return p != nullptr && IsImplemented(p->GetAccessMode());
}
inline bool IsAvailable(const IBase* p) {
    return p != nullptr && IsAvailable(p->GetAccessMode());
}

}  // namespace GenApi
