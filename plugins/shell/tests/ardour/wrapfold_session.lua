-- Wrapfold (listed under the engine's name) on an audio track of a new session on the Dummy back
-- end: the engine's 22 parameters, Gate Release set and read back, and a roll of the transport.
-- The calling script looks for the final "WRAPFOLD-SESSION-OK".
local session = dofile(assert(os.getenv("ARDOUR_PLUGIN_SESSION"), "ARDOUR_PLUGIN_SESSION is not set"))
session.check({
  name = "Valvora 2", session = "wrapfold", count = 22,
  labels = { [0] = "Input Level", [2] = "Gate Release", [11] = "Cab A: Output Pan",
             [19] = "Wah A: Mode", [21] = "Wah B: Mode" },
  parameter = 2, start = 0.25, value = 0.75,
  marker = "WRAPFOLD-SESSION-OK",
})
