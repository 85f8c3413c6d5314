// The parts of View that no operating system changes; each backend supplies
// View::Map and View::Unmap.
#include "platform/platform.h"

#include <utility>

namespace quenby::platform {

View::~View() { Unmap(); }

View::View(View&& other) noexcept { *this = std::move(other); }

View& View::operator=(View&& other) noexcept {
    if (this != &other) {
        Unmap();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

}  // namespace quenby::platform
