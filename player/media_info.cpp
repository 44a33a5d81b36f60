/*
 * Loads the media-information library on first use, resolves its C entry points and asks it for
 * the codec text of a file's first audio stream. library() holds one function-local Library, so
 * the load runs once on the first call of available() or audioCodec(). Each query makes a Handle
 * that closes and deletes its instance at scope end. audioCodec sets "Legacy", opens the file,
 * sets the caller's option, then reads the field.
 */
#include "media_info.h"

#include <dlfcn.h>
#include <cstddef>
#include <string>

namespace mediainfo {
namespace {

// The wide-character C entry points (wchar_t is UTF-32 here).
using NewFn = void* (*)();
using DeleteFn = void (*)(void*);
using OpenFn = size_t (*)(void*, const wchar_t*);
using CloseFn = void (*)(void*);
using OptionFn = const wchar_t* (*)(void*, const wchar_t*, const wchar_t*);
using GetFn = const wchar_t* (*)(void*, int streamKind, size_t streamNumber, const wchar_t* parameter,
                                 int infoKind, int searchKind);

constexpr int kStreamAudio = 2;
constexpr int kInfoText = 1;
constexpr int kInfoName = 0;

struct Library {
    void* module = nullptr;
    NewFn create = nullptr;
    DeleteFn destroy = nullptr;
    OpenFn open = nullptr;
    CloseFn close = nullptr;
    OptionFn option = nullptr;
    GetFn get = nullptr;

    Library()
    {
        // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here as a null
        // module rather than at a later call.
        module = dlopen("libmediainfo.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return;
        // A symbol that is not found leaves its pointer null; complete() then refuses the whole
        // library, so no single pointer is ever called while another is null.
        create = reinterpret_cast<NewFn>(dlsym(module, "MediaInfo_New"));
        destroy = reinterpret_cast<DeleteFn>(dlsym(module, "MediaInfo_Delete"));
        open = reinterpret_cast<OpenFn>(dlsym(module, "MediaInfo_Open"));
        close = reinterpret_cast<CloseFn>(dlsym(module, "MediaInfo_Close"));
        option = reinterpret_cast<OptionFn>(dlsym(module, "MediaInfo_Option"));
        get = reinterpret_cast<GetFn>(dlsym(module, "MediaInfo_Get"));
    }
    // The library stays loaded for the process: it keeps static state of its own.
    bool complete() const { return module && create && destroy && open && close && option && get; }
};

Library& library()
{
    static Library lib;
    return lib;
}

// Closes and deletes a handle on every road out.
class Handle {
public:
    // create() may return null; the destructor and audioCodec both test h_ before any other call.
    explicit Handle(Library& lib) : lib_(lib), h_(lib.create()) {}
    ~Handle()
    {
        if (h_) {
            lib_.close(h_);
            lib_.destroy(h_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void* get() const { return h_; }

private:
    Library& lib_;
    void* h_;
};

}  // namespace

bool available()
{
    return library().complete();
}

bool audioCodec(const QString& path, const QString& optionName, const QString& optionValue, QString& codec)
{
    codec.clear();
    Library& lib = library();
    if (!lib.complete())
        return false;
    Handle handle(lib);
    if (!handle.get())
        return false;
    const std::wstring file = path.toStdWString();
    // Set before the file is parsed: it decides which fields the parser fills.
    lib.option(nullptr, L"Legacy", L"1");
    lib.open(handle.get(), file.c_str());
    // Set with a null handle, like "Legacy", so it is a process-wide option that stays set for
    // later queries as well.
    lib.option(nullptr, optionName.toStdWString().c_str(), optionValue.toStdWString().c_str());
    // The returned text belongs to the library: it is copied into codec here, before the handle is
    // closed and deleted at return.
    const wchar_t* text = lib.get(handle.get(), kStreamAudio, 0, L"Codec", kInfoText, kInfoName);
    if (text)
        codec = QString::fromWCharArray(text);
    return true;
}

}  // namespace mediainfo
