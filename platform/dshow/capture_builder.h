#pragma once
// The capture graph builder: the graph it works on and the search for an
// interface on a filter's pin of a category.

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

namespace dshow {

com::CUnknown* CreateCaptureGraphBuilder(IUnknown* outer, HRESULT* hr);

}  // namespace dshow
