#pragma once
// What the models page and its two provider dialogs share.
#include "core/settings/assistant_config.h"
#include "core/settings/models.h"

#include <functional>

namespace qv {

struct UI;

// Lists the assistant's models beside the event loop and hands the result to `done` on the UI
// thread, unless the main window is gone by then.
void fetchModelsInBackground(UI& ui, std::function<void(FetchModelsResult)> done);

} // namespace qv
