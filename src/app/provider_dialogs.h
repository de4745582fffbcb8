#pragma once
// What the models page and its two provider dialogs share.
#include "quorvane/quorvane.h"

namespace qv {

struct UI;

// Puts a freshly built models page into its slot of the page stack.
void rebuildModelsPage(UI& ui);
// The assistant's model listing, waited for on the UI thread.
FetchModelsResult fetchModelsWaiting();

} // namespace qv
