// The named shared block: a file mapping backed by the page file. Windows
// itself gives it the lifetime the library relies on.
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace quenby::platform {

Mapping::~Mapping() { Close(); }

Mapping::Mapping(Mapping&& other) noexcept { *this = std::move(other); }

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        size_ = other.size_;
        other.handle_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

bool Mapping::valid() const { return handle_ != nullptr; }

Mapping Mapping::CreateOrOpen(const char* name, std::uint32_t size) {
    Mapping result;
    if (name == nullptr || size == 0) return result;
    result.handle_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    if (result.handle_ != nullptr) result.size_ = size;
    return result;
}

void Mapping::Close() noexcept {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
    size_ = 0;
}

View View::Map(const Mapping& mapping) {
    View view;
    if (!mapping.valid()) return view;
    void* p = MapViewOfFile(mapping.handle_, FILE_MAP_WRITE, 0, 0, 0);
    if (p == nullptr) return view;
    view.data_ = static_cast<unsigned char*>(p);
    view.size_ = mapping.size_;
    return view;
}

void View::Unmap() noexcept {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace quenby::platform
