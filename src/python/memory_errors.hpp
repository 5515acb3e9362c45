// Binding of an adapter under its function's name, with the module's own
// out-of-memory failures that do not say what could not be allocated named
// after that function.
#pragma once

#include <new>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "core/buffers.hpp"

namespace movari {

namespace py = pybind11;

// The adapter, for binding under `name`: a bare std::bad_alloc, the module's
// own allocation that failed without naming its block, is reported as the
// function's working memory. Failures that name their block pass unchanged, as
// does every Python exception: one raised by Python code run during the call
// (a signal handler, a conversion, a NumPy function) is the caller's to see as
// it was raised, and NumPy's shortages keep NumPy's words.
template <class R, class... A>
auto naming_memory_failures(const char* name, R (*adapter)(A...)) {
    return [name, adapter](A... args) -> R {
        try {
            return adapter(std::forward<A>(args)...);
        } catch (const AllocationError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw AllocationError(std::string("Unable to allocate the working memory of ") + name);
        }
    };
}

// Each adapter registers itself through this, with its py::arg list.
template <class R, class... A, class... Extra>
void define(py::module_& m, const char* name, R (*adapter)(A...), const Extra&... extra) {
    m.def(name, naming_memory_failures(name, adapter), extra...);
}

}  // namespace movari
