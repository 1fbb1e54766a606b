#pragma once
// Tests only: content files written into a folder and signed with the development key (the
// key the test builds carry), the way an installation holds them; and a screen handler whose
// layout system is the real library's, for the listings' ValidIf sections.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/big_int.h"
#include "common/file_util.h"
#include "common/sha256.h"
#include "common/string_util.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/layout_library.h"
#include "layoutclient/validity_conditions.h"
#include "testsupport/signing.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

namespace contenttest {

using testsupport::SignatureOf;
using testsupport::WriteSigned;

// A screen handler with no window whose layout system is the real library's, with the
// launcher's condition tags; the system holds the handler as its client, as a screen's does.
class ConditionScreen : public ClientUIHandler {
public:
    ConditionScreen()
    {
        GetLayoutLibrary().CreateLayoutSystem(mLayoutSystem.Receive(), Layout::LAYOUT_SYSTEM_VERSION);
        if (!mLayoutSystem)
            return;
        mLayoutSystem->SetClient(static_cast<Layout::IClient*>(this));
        auto* conditions = new ClientValidityConditionExtender();
        conditions->AddRef();
        mLayoutSystem->AddValidityConditionExtender(0, conditions);
        conditions->Release();
    }
    // What closing the screen does to the handler's own reference.
    void DropLayoutSystem() { mLayoutSystem.Release(); }
};

}  // namespace contenttest
