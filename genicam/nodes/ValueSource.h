// TValueSource: where a node's value lives, either kept in the map (<Value>) or in
// another node (<pValue>). Integer, Float, Boolean, Enumeration and Command nodes hold one
// and forward their parsing, linking, access and reads and writes to it. Map lock held.
#pragma once

#include <pugixml.hpp>

#include <cstring>
#include <type_traits>

#include "genicam/core/Node.h"

namespace GenApi {

template <typename T>
struct TValueSource {
    static constexpr bool kInteger = std::is_same_v<T, int64_t>;

    bool ParseProperty(const CNode& owner, const pugi::xml_node& property) {
        if (std::strcmp(property.name(), "Value") == 0) {
            hasValue = true;
            if constexpr (kInteger) {
                value = owner.ParseInt(property);
            } else {
                value = owner.ParseFloat(property);
            }
            return true;
        }
        if (std::strcmp(property.name(), "pValue") == 0) {
            owner.ParseRef(property, pValue);
            return true;
        }
        return false;
    }

    void Link(CNode& owner) {
        owner.Resolve(pValue, kInteger ? ENeed::Integer : ENeed::Float);
        owner.AddEdge(EFacet::Value, pValue, EFacet::Value);
        owner.AddEdge(EFacet::Access, pValue, EFacet::Access);
    }

    void Validate(const CNode& owner) const {
        if (!hasValue && !pValue.IsGiven()) {
            GENICAM_THROW(LogicalErrorException, "Node '", owner.Name(),
                          "' has neither <Value> nor <pValue>");
        }
    }

    // A kept value can always be read and written.
    EAccessMode Access() { return pValue ? pValue->Access() : RW; }

    T Read(bool ignoreCache) {
        if (!pValue) {
            return value;
        }
        if constexpr (kInteger) {
            return pValue->IntValue(ignoreCache);
        } else {
            return pValue->FloatValue(ignoreCache);
        }
    }

    void Write(CNode& owner, T newValue) {
        if (!pValue) {
            value = newValue;
            owner.Changed();
        } else if constexpr (kInteger) {
            pValue->SetIntValue(newValue);
        } else {
            pValue->SetFloatValue(newValue);
        }
    }

    bool hasValue = false;
    T value{};
    CRef pValue;
};

}  // namespace GenApi
