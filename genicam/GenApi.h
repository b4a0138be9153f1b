// Everything a program needs of the node map library.
#pragma once

#include "genicam/GCException.h"
#include "genicam/Interfaces.h"
#include "genicam/NodeMapRef.h"
#include "genicam/Pointer.h"
#include "genicam/Types.h"
