#pragma once
// What a container needs to place the control on a form: on Windows the interfaces of an
// embedded, in-place active control and the control's own window (EmbeddedControl.h);
// on Linux, whose hosts create the control by its class and draw it themselves, nothing.
#include "platform/Com.h"

#include <memory>
#include <vector>

namespace vistafold {
class TTesselVistafold;
}

namespace tessel {

// The control object as its embedding sees it.
struct EmbeddedObject {
    IUnknown& identity;                    // every interface of the embedding shares its count
    vistafold::TTesselVistafold& control;  // the control it places and draws
    bool& dirty;                           // settings changed since they were last loaded or saved
};

class Embedding {
public:
    static std::unique_ptr<Embedding> Create(const EmbeddedObject& object);
    // The component categories the class is registered with, for what the embedding offers.
    static std::vector<GUID> ImplementedCategories();

    Embedding() = default;
    virtual ~Embedding() = default;
    Embedding(const Embedding&) = delete;
    Embedding& operator=(const Embedding&) = delete;

    // The interface asked for, without a reference added; null for one the embedding lacks.
    virtual void* Find(REFIID riid) = 0;
};

} // namespace tessel
