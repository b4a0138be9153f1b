// The class the fixture library serves, shared with the tests that create it.
#pragma once

#include "components/Component.h"

namespace fixture {

inline constexpr components::CLSID CLSID_Fixture =
    components::MakeGuid("{0B6D3F6E-1E5A-4C39-A1C4-6A2E3B9D7F10}");
inline constexpr char kFixtureProgId[] = "Fixture.Object.1";
// Property 1 holds text; method 2 counts its calls into property 3.
inline constexpr components::DISPID DISPID_TEXT = 1;
inline constexpr components::DISPID DISPID_BUMP = 2;
inline constexpr components::DISPID DISPID_COUNT = 3;

}  // namespace fixture
