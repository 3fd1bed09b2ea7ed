// Linux hosts create the control by its class and draw it themselves: no container
// embeds it, so it offers no embedding interface.
#include "automation/Embedding.h"

namespace tessel {
namespace {

class NoEmbedding final : public Embedding {
public:
    void* Find(REFIID) override { return nullptr; }
};

} // namespace

std::unique_ptr<Embedding> Embedding::Create(const EmbeddedObject&)
{
    return std::make_unique<NoEmbedding>();
}

std::vector<GUID> Embedding::ImplementedCategories()
{
    return {};
}

} // namespace tessel
