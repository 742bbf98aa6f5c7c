// What every COM object of the stand-in does alike: it starts with one reference, deletes
// itself when the last one is released, and answers QueryInterface for its own interfaces.
#pragma once

#include <atomic>

#include "platform/win32/win32.h"

template <class... Interfaces>
class ComObject : public Interfaces... {
  public:
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    ComObject() = default;
    ~ComObject() override = default;

    // QueryInterface's usual answer: as, one reference more, when iid is the interface's own.
    template <class Interface>
    HRESULT Answer(REFIID iid, REFIID own, Interface* as, void** object) {
        if (object == nullptr)
            return E_POINTER;
        if (iid == own) {
            AddRef();
            *object = as;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

  private:
    // Counted from the mixer's thread as well as the program's.
    std::atomic<ULONG> references_{1};
};
