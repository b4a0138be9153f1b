// The Python module "portix": cameras found and opened by name, IP, MAC or index, their
// features by name with Python types, and frames as NumPy arrays that lie in the announced
// buffers themselves.
//
//     import portix
//     with portix.open("10.213.0.2") as camera:
//         camera.features["Width"] = 640
//         with camera.stream(buffers=8) as stream:
//             for frame in stream.frames(100):
//                 print(frame.block_id, frame.array.mean())
//
// A frame's buffer goes back to the camera when the frame and every array made from it are
// gone (the arrays' base is the frame): keep neither longer than needed, or copy the array,
// since the stream stalls once every buffer is held. Errors raise portix.Error, whose
// `status` is the Portix status code, `status_name` its name ("GC_ERR_TIMEOUT") and whose
// text says what failed.
//
// A camera, its features and its stream belong to one Python thread at a time: waiting for a
// frame lets go of the GIL, so closing the camera from another thread meanwhile is not safe.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "python/Camera.h"
#include "tools/portix/CliError.h"

namespace py = pybind11;
using namespace portixpy;

namespace {

// portix.Error, created at import and kept for the life of the process.
PyObject* g_errorType = nullptr;

// Works in two steps, since the Python exception must carry attributes: it calls the exception
// type with the text to make an instance, sets the attributes on that instance, and then makes it
// the pending error. Needs the GIL and a g_errorType already created by the module's init.
void RaiseError(const CPortixError& failure) {
    // Borrowing adds a reference of its own, so the temporary's release leaves the global's
    // reference intact.
    py::object error = py::reinterpret_borrow<py::object>(g_errorType)(failure.what());
    error.attr("status") = failure.Status();
    error.attr("status_name") = portixcli::StatusName(failure.Status());
    error.attr("text") = std::string(failure.what());
    PyErr_SetObject(g_errorType, error.ptr());
}

// Features by name: values as Python int, float, str or bool by the feature's type.
class CPyFeatures {
public:
    // Sharing ownership keeps the C++ camera object alive while Python holds only the features, as
    // in f = portix.open().features.
    explicit CPyFeatures(std::shared_ptr<CCameraHandle> camera) : m_camera(std::move(camera)) {}

    // Reads the type first, because the C interface has one getter per type. Integer, float and
    // boolean features get their own Python type; every other type is read as text through Text().
    py::object Get(const std::string& name) {
        const FEATURE_HANDLE h = Handle();
        int32_t type = FEATURE_TYPE_OTHER;
        Check(Portix_FeatureGetType(h, name.c_str(), &type), name);
        switch (type) {
            case FEATURE_TYPE_INTEGER: {
                int64_t value = 0;
                Check(Portix_FeatureGetInteger(h, name.c_str(), &value), name);
                return py::int_(value);
            }
            case FEATURE_TYPE_FLOAT: {
                double value = 0;
                Check(Portix_FeatureGetFloat(h, name.c_str(), &value), name);
                return py::float_(value);
            }
            case FEATURE_TYPE_BOOLEAN: {
                int32_t value = 0;
                Check(Portix_FeatureGetBoolean(h, name.c_str(), &value), name);
                return py::bool_(value != 0);
            }
            default:
                return py::str(Text(name));
        }
    }

    // The Python type of the value picks the branch, and the feature's type then refines it. The
    // order matters: Python's bool is a subclass of int, so bools are tested first and shut out
    // again in the int branch. A bool for a feature that is not boolean falls through to the last
    // statement and is sent as its text, "True" or "False".
    void Set(const std::string& name, const py::object& value) {
        const FEATURE_HANDLE h = Handle();
        if (py::isinstance<py::bool_>(value)) {
            int32_t type = FEATURE_TYPE_OTHER;
            Check(Portix_FeatureGetType(h, name.c_str(), &type), name);
            if (type == FEATURE_TYPE_BOOLEAN) {
                Check(Portix_FeatureSetBoolean(h, name.c_str(), value.cast<bool>() ? 1 : 0), name);
                return;
            }
        }
        if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value)) {
            int32_t type = FEATURE_TYPE_OTHER;
            Check(Portix_FeatureGetType(h, name.c_str(), &type), name);
            // Lets a caller write a whole number to a float feature: 2 is sent as 2.0. For every
            // other feature type an int goes to the integer setter, whose status then decides.
            if (type == FEATURE_TYPE_FLOAT) {
                Check(Portix_FeatureSetFloat(h, name.c_str(), value.cast<double>()), name);
            } else {
                Check(Portix_FeatureSetInteger(h, name.c_str(), value.cast<int64_t>()), name);
            }
            return;
        }
        // No type lookup here: a float goes to the float setter whatever the feature is, and a
        // refusal comes back as the status.
        if (py::isinstance<py::float_>(value)) {
            Check(Portix_FeatureSetFloat(h, name.c_str(), value.cast<double>()), name);
            return;
        }
        // Whatever is left is sent as its str(). The temporary string lives until the end of the
        // full expression, so the pointer from c_str() stays valid during the call.
        Check(Portix_FeatureSetString(h, name.c_str(), py::str(value).cast<std::string>().c_str()),
              name);
    }

    void Execute(const std::string& name) {
        Check(Portix_FeatureExecute(Handle(), name.c_str()), name);
    }

    // Integer features give a tuple of ints, such as (16, 640, 16). Every other type is asked
    // through the float call, whose status reports a feature that has no such range.
    py::tuple Range(const std::string& name) {
        const FEATURE_HANDLE h = Handle();
        int32_t type = FEATURE_TYPE_OTHER;
        Check(Portix_FeatureGetType(h, name.c_str(), &type), name);
        if (type == FEATURE_TYPE_INTEGER) {
            int64_t low = 0, high = 0, step = 0;
            Check(Portix_FeatureRange(h, name.c_str(), &low, &high, &step), name);
            return py::make_tuple(low, high, step);
        }
        double low = 0, high = 0, step = 0;
        Check(Portix_FeatureFloatRange(h, name.c_str(), &low, &high, &step), name);
        // An increment of 0 becomes None, so (0.0, 24.0, 0.0) reaches Python as (0.0, 24.0, None).
        // The cast to py::object gives both arms of the conditional a common type.
        return py::make_tuple(low, high, step == 0 ? py::object(py::none()) : py::float_(step));
    }

    // Asks twice: first with a null buffer to learn the size, then with a buffer of that size. The
    // names come back in one block, each ended by a NUL, and are split here.
    std::vector<std::string> Entries(const std::string& name) {
        uint32_t size = 0;
        const GC_ERROR query =
            Portix_FeatureEnumEntries(Handle(), name.c_str(), nullptr, &size, nullptr);
        // "Buffer too small" is the expected answer to the size query, so it must not reach
        // Check(), which would throw.
        if (query != GC_ERR_INVALID_BUFFER_SIZE) {
            Check(query, name);
        }
        std::string list(size, '\0');
        Check(Portix_FeatureEnumEntries(Handle(), name.c_str(), list.data(), &size, nullptr), name);
        std::vector<std::string> names;
        // An empty name ends the list, and so does the end of the buffer. With "Off\0On\0\0" the
        // names start at 0 and 4; the next start, 7, holds a NUL and stops the loop.
        for (size_t at = 0; at < list.size() && list[at] != '\0';) {
            const size_t end = list.find('\0', at);
            names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }

    // Backs Python's `in`. Any status but success counts as "not there", so a type query that
    // fails for another reason gives False as well and raises nothing.
    bool Contains(const std::string& name) {
        int32_t type = 0;
        return Portix_FeatureGetType(Handle(), name.c_str(), &type) == GC_ERR_SUCCESS;
    }

private:
    // Fetched anew for each call and never kept, because Close() closes the features and a stored
    // handle would outlast them.
    FEATURE_HANDLE Handle() { return m_camera->Features().Handle(); }

    // The feature interface's text with the status, as the exception's message.
    static void Check(GC_ERROR status, const std::string& name) {
        // Within this class the function hides portixpy::Check, which builds its message without
        // the feature interface's own text. The result reads "Width: <text> (<status name>)".
        if (status != GC_ERR_SUCCESS) {
            throw CPortixError(status, name + ": " + portixgst::CFeatures::LastText() + " (" +
                                           portixcli::StatusName(status) + ")");
        }
    }

    // The same two-step query as in Entries(), for a single string. The reported size counts the
    // terminating NUL.
    std::string Text(const std::string& name) {
        uint32_t size = 0;
        const GC_ERROR query = Portix_FeatureGetString(Handle(), name.c_str(), nullptr, &size);
        if (query != GC_ERR_INVALID_BUFFER_SIZE) {
            Check(query, name);
        }
        std::string text(size, '\0');
        Check(Portix_FeatureGetString(Handle(), name.c_str(), text.data(), &size), name);
        // Drops the NUL, which would otherwise become part of the Python string: "Mono8" is
        // reported as 6 and cut to 5. The test for 0 keeps the unsigned subtraction from wrapping
        // round.
        text.resize(size > 0 ? size - 1 : 0);
        return text;
    }

    std::shared_ptr<CCameraHandle> m_camera;
};

// Must agree with FrameLayout(), which counts 2 bytes for UInt16 and 1 for the others; a wider
// type here would make the array reach past the frame's data.
py::dtype SampleType(ESample sample) {
    switch (sample) {
        case ESample::Int8:
            return py::dtype::of<int8_t>();
        case ESample::UInt16:
            return py::dtype::of<uint16_t>();
        default:
            return py::dtype::of<uint8_t>();
    }
}

// A read-only array over the frame's buffer, whose base is the frame object itself.
py::array FrameArray(py::object self) {
    // Takes the Python object rather than a FRAME&, because that object itself has to become the
    // array's base.
    FRAME& frame = self.cast<FRAME&>();
    std::vector<py::ssize_t> shape(frame.layout.shape.begin(), frame.layout.shape.end());
    // Passing a base makes pybind11 wrap the memory instead of copying it, and the array then
    // holds a reference to the frame, which keeps the buffer from being queued again. Empty
    // strides mean rows without gaps: a 640 x 480 Mono12 frame has shape (480, 640) and strides
    // (1280, 2).
    py::array array(SampleType(frame.layout.sample), shape, {}, frame.data, self);
    // pybind11 marks an array writeable when its base is not itself an array, so the flag has to
    // be cleared afterwards.
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return array;
}

// stream.frames(n): the next n frames of a stream.
struct FRAME_COUNTER {
    // A Python reference, not a CStream pointer, so the stream outlives a loop such as `for f in
    // camera.stream().frames(3)`.
    py::object stream;
    uint64_t remaining;
};

// Serves both Stream and FrameCounter. The inner block limits how long the GIL is released: the
// wait runs without it, while py::cast creates a Python object and needs it back. If the wait
// throws, unwinding takes the GIL again before the exception is translated.
py::object Next(CStream& stream) {
    std::unique_ptr<FRAME> frame;
    {
        py::gil_scoped_release release;
        frame = stream.Next();
    }
    // Hands ownership to the Python object, so ~FRAME and its requeue run when Python frees that
    // object.
    return py::cast(std::move(frame));
}

}  // namespace

PYBIND11_MODULE(portix, m) {
    m.doc() = "GigE Vision cameras through the Portix transport library";
    // Derived from RuntimeError, so callers who catch that also catch portix.Error. The global
    // keeps the reference returned here; the module attribute takes one of its own.
    g_errorType = PyErr_NewException("portix.Error", PyExc_RuntimeError, nullptr);
    m.attr("Error") = py::handle(g_errorType);
    // Only CPortixError is handled. Any other exception leaves the lambda again, and pybind11
    // passes it on to the translators registered before this one.
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) {
                std::rethrow_exception(pointer);
            }
        } catch (const CPortixError& failure) {
            RaiseError(failure);
        }
    });

    m.def(
        "list",
        [](const std::string& bus) {
            py::list cameras;
            for (const CAMERA_ENTRY& entry : ListCameras(bus)) {
                py::dict camera;
                camera["index"] = entry.index;
                camera["bus"] = entry.bus;
                camera["name"] = entry.name;
                cameras.append(camera);
            }
            return cameras;
        },
        py::arg("bus") = "",
        "The cameras on every bus (or on the one named), numbered as 'portix list' numbers "
        "them: dicts of index, bus and name. Each bus costs a discovery of about a second.");

    // Like the classes below, bound without a constructor: Python gets such objects only from
    // portix.open() and from what the camera, stream and frames return.
    py::class_<CPyFeatures>(m, "Features", "A camera's features by name")
        .def("__getitem__", &CPyFeatures::Get)
        .def("__setitem__", &CPyFeatures::Set)
        .def("__contains__", &CPyFeatures::Contains)
        .def("execute", &CPyFeatures::Execute, "Runs a command feature (AcquisitionStart)")
        .def("range", &CPyFeatures::Range,
             "(minimum, maximum, increment) of an integer or float feature; a float without an "
             "increment gives None")
        .def("entries", &CPyFeatures::Entries,
             "The entries of an enumeration that are available now");

    py::class_<FRAME>(m, "Frame",
                      "One complete frame. Its buffer goes back to the camera when the frame and "
                      "every array made from it are gone.")
        .def_property_readonly("array", &FrameArray,
                               "The pixels as a read-only NumPy array in the buffer itself")
        .def_readonly("width", &FRAME::width)
        .def_readonly("height", &FRAME::height)
        .def_readonly("pixel_format", &FRAME::pixelFormat)
        .def_readonly("block_id", &FRAME::blockId)
        .def_readonly("timestamp", &FRAME::timestamp, "The camera's timestamp in ticks")
        .def_readonly("status", &FRAME::status, "The Portix status of the frame (0: complete)")
        .def_property_readonly(
            "address", [](const FRAME& frame) { return reinterpret_cast<uintptr_t>(frame.data); },
            "Where the buffer lies in memory");

    // An iterator over itself that can be used once: when the count is spent, a second loop over
    // the same object yields nothing.
    py::class_<FRAME_COUNTER>(m, "FrameCounter")
        .def(
            "__iter__", [](FRAME_COUNTER& counter) -> FRAME_COUNTER& { return counter; },
            py::return_value_policy::reference)
        .def("__next__", [](FRAME_COUNTER& counter) {
            if (counter.remaining == 0) {
                throw py::stop_iteration();
            }
            // Counted before the wait, so a call that ends in a timeout uses up one of the n as
            // well.
            --counter.remaining;
            return Next(counter.stream.cast<CStream&>());
        });

    // Entering `with` starts the stream and leaving it stops it, also when the body raises.
    // __exit__ returns None, so Python passes the body's exception on.
    py::class_<CStream>(m, "Stream", "Frames of a camera, in buffers announced to Portix")
        .def(
            "__enter__",
            [](CStream& stream) -> CStream& {
                stream.Start();
                return stream;
            },
            py::return_value_policy::reference)
        .def("__exit__", [](CStream& stream, py::args) { stream.Stop(); })
        .def("start", &CStream::Start)
        .def("stop", &CStream::Stop)
        .def(
            "__iter__", [](CStream& stream) -> CStream& { return stream; },
            py::return_value_policy::reference)
        .def("__next__", &Next,
             "The next complete frame; portix.Error GC_ERR_TIMEOUT when none "
             "came within the timeout")
        .def(
            "frames",
            [](py::object self, uint64_t count) {
                // Only stores the stream and the count; the first frame is waited for in the first
                // __next__.
                return FRAME_COUNTER{std::move(self), count};
            },
            py::arg("count"), "The next `count` complete frames")
        .def_property_readonly("tick_frequency", &CStream::TickFrequency,
                               "Timestamp ticks per second (0: the camera states none)")
        .def_property_readonly("statistics", [](const CStream& stream) {
            const STREAM_STATISTICS statistics = stream.Statistics();
            py::dict figures;
            figures["completed"] = statistics.completed;
            figures["incomplete"] = statistics.incomplete;
            figures["resent"] = statistics.resent;
            figures["delivered"] = statistics.delivered;
            return figures;
        });

    // The holder must be a shared_ptr, because features and streams take shared ownership of the
    // same object. Dropping the Python camera therefore does not destroy it while one of them
    // lives.
    py::class_<CCameraHandle, std::shared_ptr<CCameraHandle>>(m, "Camera", "An opened camera")
        .def_property_readonly("name", &CCameraHandle::Name)
        .def_property_readonly("bus", &CCameraHandle::Bus)
        .def_property_readonly(
            "features",
            [](std::shared_ptr<CCameraHandle> camera) { return CPyFeatures(std::move(camera)); })
        .def(
            "stream",
            [](std::shared_ptr<CCameraHandle> camera, uint32_t buffers, double timeout,
               const std::string& packetSize) {
                // Builds the stream without starting it. Seconds become whole milliseconds, cut
                // off rather than rounded: 5.0 gives 5000 and 0.0015 gives 1. Only the exact text
                // "auto" turns negotiation on.
                return std::make_unique<CStream>(std::move(camera), buffers,
                                                 static_cast<uint32_t>(timeout * 1000),
                                                 packetSize == "auto");
            },
            py::arg("buffers") = 4, py::arg("timeout") = 5.0, py::arg("packet_size") = "auto",
            "A stream of frames in `buffers` announced buffers; use it with `with`, which "
            "starts the camera and stops it again. packet_size \"auto\" negotiates the largest "
            "packet size the path carries; \"camera\" keeps the camera's.")
        .def("close", &CCameraHandle::Close)
        .def("__enter__", [](std::shared_ptr<CCameraHandle> camera) { return camera; })
        .def("__exit__", [](CCameraHandle& camera, py::args) { camera.Close(); });

    // The defaults open the first camera of the list, index 0, on any bus and with control.
    m.def(
        "open",
        [](const std::string& device, const std::string& bus, bool control) {
            return std::make_shared<CCameraHandle>(device, bus, control);
        },
        py::arg("device") = "0", py::arg("bus") = "", py::arg("control") = true,
        "Opens a camera by device name, IP address, MAC address or index in portix.list(), "
        "with control privilege unless control=False; a context manager that closes it.");
}
