-- Loads Emberamp on an audio track of a new session on the Dummy back end, sets and reads a
-- parameter, and rolls the transport for a moment. Prints one line per check; the calling
-- script looks for the final "EMBERAMP-SESSION-OK".
local session_dir = os.getenv("ARDOUR_SESSION_DIR")
assert(session_dir, "ARDOUR_SESSION_DIR is not set")

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the Dummy back end did not start")

local s = create_session(session_dir, "emberamp", 48000)
assert(s, "no session")

local tracks = s:new_audio_track(1, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order,
  ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local proc = ARDOUR.LuaAPI.new_plugin(s, "Emberamp", ARDOUR.PluginType.LXVST, "")
assert(not proc:isnil(), "Emberamp was not found among the host's plug-ins")
assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "the track refused the plug-in")

local plugin = proc:to_plugininsert():plugin(0)
print("name", plugin:name(), "maker", plugin:maker(), "parameters", plugin:parameter_count())
assert(plugin:name() == "Emberamp")
assert(plugin:parameter_count() == 7)
local names = { "Gain", "Bass", "Mids", "Treble", "Presence", "Drive" }
for i, name in ipairs(names) do
  assert(plugin:parameter_label(i - 1) == name, "parameter " .. (i - 1) .. " is " .. plugin:parameter_label(i - 1))
end

local before = ARDOUR.LuaAPI.get_processor_param(proc, 5)
assert(math.abs(before - 1.0) < 1e-6, "Drive starts at " .. tostring(before))
assert(ARDOUR.LuaAPI.set_processor_param(proc, 5, 0.25), "setting Drive failed")
local after = ARDOUR.LuaAPI.get_processor_param(proc, 5)
print("drive", before, after)
assert(math.abs(after - 0.25) < 1e-6, "Drive reads back " .. tostring(after))

s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(400000)
local rolled = s:transport_sample()
print("rolling", s:transport_rolling(), rolled)
assert(s:transport_rolling() and rolled > 0, "the transport did not roll")
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
assert(math.abs(ARDOUR.LuaAPI.get_processor_param(proc, 5) - 0.25) < 1e-6, "Drive changed while rolling")
print("EMBERAMP-SESSION-OK")
