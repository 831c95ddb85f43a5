#pragma once
// Reading and saving a secret attribute (a password, client secret, token)
// of an action's element, by the one rule every connector follows.
//
// Saving: an empty secret is not written. With global parameters and their
// clearSecrets switch off, the value written is the Base64 text of
// encryptSecret; otherwise the secret itself, and the element then also
// carries ep='0' (once), so that a reload under any switch takes it as
// clear text instead of trying to open it. Call writeSealedAttribute while
// the element's start tag is being written (after saveAI, before ">").
//
// Reading: a missing attribute gives the empty text. With global parameters,
// their switch off and the element's "ep" true (its default), the text is
// decoded from Base64 and opened; otherwise it is taken unchanged. A value
// that does not open gives the empty text, or, for attributes that earlier
// saves wrote in clear (takeUnopenedAsWritten), the text as written.
#include "global_parameters.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QString>

QString readSealedAttribute(const XMLNode& node, const char16_t* name, const GlobalParameters* gp,
                            bool takeUnopenedAsWritten = false);
void writeSealedAttribute(WideStream& out, const char16_t* name, const QString& value, const GlobalParameters* gp);
