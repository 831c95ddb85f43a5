/*
 * Builds a new action for an index, on an empty node and without global parameters, so the
 * constructors have to accept null. An index without a case, such as 4, gives a null pointer.
 */
#include "runner_test_plugin.h"

#include "echo_action.h"
#include "fail_action.h"
#include "generate_action.h"
#include "route_action.h"
#include "secret_action.h"
#include "spawn_action.h"


ActionItem* RunnerTestPlugin::createAction(int index, unsigned int) {
    const XMLNode none = XMLNode::emptyNode();
    switch (index) {
    case 0: return new EchoAction(none, nullptr);
    case 1: return new GenerateAction(none, nullptr);
    case 2: return new FailAction(none, nullptr);
    case 3: return new RouteAction(none, nullptr);
    case 5: return new SecretAction(none, nullptr);
    case 6: return new SpawnAction(none, nullptr);
    default: return nullptr;
    }
}

QUILLANE_EXPORT_PLUGIN(RunnerTestPlugin)
