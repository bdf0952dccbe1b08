/* A shared object that loads but is none of the tool's modules: it lacks
   their table. */
int atmora_test_not_a_tool_module(void) { return 0; }
