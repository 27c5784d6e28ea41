// Parses JSON and signs a request with the installed libraries; prints what it got.
#include "vemo/json/DBJsonConversions.h"
#include "vemo/oauth/MPOAuthSignatureParameter.h"

#include <cstdio>

int main()
{
    auto value = vemo::JSONValue(R"({"answer": 42})");
    std::string signature = vemo::MPOAuthSignatureParameter::HMAC_SHA1SignatureForText("base", "key&");
    std::printf("%s %s\n", value && value->find("answer") ? "parsed" : "unparsed", signature.c_str());
    return value ? 0 : 1;
}
