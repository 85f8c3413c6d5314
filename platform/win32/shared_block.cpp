// The named shared block: a file mapping backed by the page file. Windows
// itself gives it the lifetime the library relies on.
#include "platform/platform.h"
#include "base/scoped_handle.h"

namespace quenby::platform {

struct MappingHold {
    base::win32::ScopedHandle mapping;
};

void MappingHoldDeleter::operator()(MappingHold* hold) const noexcept { delete hold; }

Mapping Mapping::CreateOrOpen(const char* name, std::uint32_t size, const NamedLock* /*within: session-wide*/) {
    Mapping result;
    if (name == nullptr || size == 0) return result;
    base::win32::ScopedHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name));
    if (!mapping.valid()) return result;
    result.hold_.reset(new MappingHold{std::move(mapping)});
    result.size_ = size;
    return result;
}

View View::Map(const Mapping& mapping) {
    View view;
    if (!mapping.valid()) return view;
    void* p = MapViewOfFile(mapping.hold_->mapping.get(), FILE_MAP_WRITE, 0, 0, 0);
    if (p == nullptr) return view;
    view.data_ = std::unique_ptr<unsigned char, ViewUnmapper>(static_cast<unsigned char*>(p), ViewUnmapper{mapping.size_});
    return view;
}

void ViewUnmapper::operator()(unsigned char* data) const noexcept { UnmapViewOfFile(data); }

}  // namespace quenby::platform
