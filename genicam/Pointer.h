// Typed views of nodes: CIntegerPtr p = nodeMap._GetNode("Width") holds the node when it
// offers IInteger and null otherwise. Dereferencing a null view raises
// LogicalErrorException instead of crashing. The views do not own the node.
#pragma once

#include "genicam/Interfaces.h"

namespace GenApi {

template <typename T>
class CPointer {
public:
    CPointer() = default;
    CPointer(IBase* p) : m_p(dynamic_cast<T*>(p)) {}  // NOLINT: implicit like the kit's
    CPointer& operator=(IBase* p) {
        m_p = dynamic_cast<T*>(p);
        return *this;
    }

    bool IsValid() const { return m_p != nullptr; }
    explicit operator bool() const { return IsValid(); }
    T* operator->() const { return Checked(); }
    T& operator*() const { return *Checked(); }
    operator T*() const { return m_p; }  // NOLINT
    T* Get() const { return m_p; }

private:
    T* Checked() const {
        if (m_p == nullptr) {
            GENICAM_THROW(LogicalErrorException, "Null node pointer dereferenced");
        }
        return m_p;
    }

    T* m_p = nullptr;
};

using CNodePtr = CPointer<INode>;
using CValuePtr = CPointer<IValue>;
using CIntegerPtr = CPointer<IInteger>;
using CFloatPtr = CPointer<IFloat>;
using CBooleanPtr = CPointer<IBoolean>;
using CStringPtr = CPointer<IString>;
using CEnumerationPtr = CPointer<IEnumeration>;
using CEnumEntryPtr = CPointer<IEnumEntry>;
using CCommandPtr = CPointer<ICommand>;
using CCategoryPtr = CPointer<ICategory>;
using CRegisterPtr = CPointer<IRegister>;
using CPortPtr = CPointer<IPort>;
using CSelectorPtr = CPointer<ISelector>;

}  // namespace GenApi
