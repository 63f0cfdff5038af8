#pragma once
// Points one of this test program's imports of a Windows function at a stand-in, for as
// long as the hook lives: the library under test is linked into the program, so its
// calls go through the same import table. The Windows counterpart of defining read() or
// fsync() in a POSIX test program.
//
//   extern "C" void* __imp_ReadFile;   // the import table's slot of ReadFile
//   ImportHook hook(&__imp_ReadFile, reinterpret_cast<void*>(&MyReadFile));
//   auto real = hook.Original<decltype(&::ReadFile)>();

#include "platform/windows_api.h"

class ImportHook {
public:
    ImportHook(void** slot, void* replacement) : m_slot(slot), m_original(*slot) { Set(replacement); }
    ~ImportHook() { Set(m_original); }
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    /// The function the slot held before.
    template <typename Function>
    Function Original() const
    {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(m_original));
    }

private:
    void Set(void* function)
    {
        DWORD protection = 0;
        ::VirtualProtect(m_slot, sizeof *m_slot, PAGE_READWRITE, &protection);
        *m_slot = function;
        ::VirtualProtect(m_slot, sizeof *m_slot, protection, &protection);
    }

    void** m_slot;
    void* m_original;
};

/// A function pointer as the void* an import slot holds.
template <typename Function>
void* AsSlotValue(Function function)
{
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(function));
}
