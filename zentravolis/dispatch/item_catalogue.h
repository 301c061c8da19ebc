// The test catalogue: the 33 test kinds the plug-in can run (command text,
// display name, handler, indexed by test id; the rows are kinds/kind_table.inc)
// and the 25 result codes with their messages. Texts are GBK.
#pragma once

#include <string>

#include "kinds/item_contract.h"
#include "kinds/kind_table.h"

namespace dispatch {

// For a test id 0..32; null (or a null handler) outside.
const char* CommandText(int id);
const char* DisplayName(int id);
kinds::TestHandler Handler(int id);

// The message of a result code 0..24; null outside.
const char* ResultMessageText(int code);

// The handler of a test kind whose item is not part of this build: it
// reports TR_UNKNOWN and says so in the result text.
kinds::TestResult NotAvailableItem(kinds::ItemContext& context, kinds::CTestArgs& args,
                                   std::string& resultText);
extern const char kNotAvailableText[];

// The command map and the result-message map, built by the dispatcher's
// first-call set-up from the sequences above; empty before.
void BuildLookupMaps();
void ClearLookupMaps();
// Exact, case-sensitive lookup in the command map; false when not found.
bool FindCommand(const std::string& command, int* id);
// The result-message map's entry; null when the code has none.
const char* FindResultMessage(int code);

// For tests only: put a handler of their own into a slot (null: the
// catalogue's again). ResetPluginState puts every slot back.
void OverrideHandler(int id, kinds::TestHandler handler);

}  // namespace dispatch
