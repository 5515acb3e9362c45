// Binding of an adapter under its function's name, with the out-of-memory
// failures that do not say what could not be allocated named after it.
#pragma once

#include <new>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "core/buffers.hpp"
#include "python/interchange.hpp"

namespace movari {

// The kernel, for binding under `name`: an out-of-memory failure that does
// not say what could not be allocated (a bare std::bad_alloc, a MemoryError
// without a message) is reported as the kernel's working memory. Failures
// that name their block pass unchanged, as does every other error.
template <class R, class... A>
auto naming_memory_failures(const char* name, R (*kernel)(A...)) {
    return [name, kernel](A... args) -> R {
        const auto working_memory = [name] {
            return AllocationError(std::string("Unable to allocate the working memory of ") + name);
        };
        try {
            return kernel(std::forward<A>(args)...);
        } catch (const AllocationError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw working_memory();
        } catch (const py::error_already_set& e) {
            if (is_unexplained_memory_error(e)) {
                throw working_memory();
            }
            throw;
        }
    };
}

template <class R, class... A, class... Extra>
void define(py::module_& m, const char* name, R (*kernel)(A...), const Extra&... extra) {
    m.def(name, naming_memory_failures(name, kernel), extra...);
}

}  // namespace movari
