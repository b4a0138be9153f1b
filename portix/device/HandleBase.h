// CHandleBase: the common base of the objects the flat interface hands out as handles (the
// transport-layer object, devices). Its only virtual operation is the destructor.
#pragma once

class CHandleBase {
public:
    virtual ~CHandleBase() = default;
};
