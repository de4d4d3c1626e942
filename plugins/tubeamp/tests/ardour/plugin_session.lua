-- Steps every plug-in's session script shares, loaded by those scripts with
-- dofile(os.getenv("ARDOUR_PLUGIN_SESSION")) (ardour_host.sh sets it):
--   open(name)                 the Dummy back end at 48 kHz, a new session of that name in
--                              $ARDOUR_SESSION_DIR and one audio track "Guitar"; gives the session
--                              and the track
--   insert(s, track, plugin)   the VST plug-in of that name first on the track; gives the
--                              processor and the plug-in
--   check(want)                the whole ordinary run: open, insert, name, parameter count and
--                              labels, one parameter's start value, set and read back, a roll that
--                              leaves it alone; prints the wanted marker at the end
local M = {}

local function near(a, b, what)
  assert(math.abs(a - b) < 1e-6, what .. " is " .. tostring(a) .. ", not " .. tostring(b))
end

function M.open(name)
  local session_dir = os.getenv("ARDOUR_SESSION_DIR")
  assert(session_dir, "ARDOUR_SESSION_DIR is not set")
  AudioEngine:set_backend("None (Dummy)", "", "")
  AudioEngine:set_sample_rate(48000)
  assert(AudioEngine:start(false) == 0, "the Dummy back end did not start")
  local s = create_session(session_dir, name, 48000)
  assert(s, "no session")
  local tracks = s:new_audio_track(1, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, true)
  return s, tracks:front()
end

function M.insert(s, track, plugin_name)
  local proc = ARDOUR.LuaAPI.new_plugin(s, plugin_name, ARDOUR.PluginType.LXVST, "")
  assert(not proc:isnil(), plugin_name .. " was not found among the host's plug-ins")
  assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "the track refused the plug-in")
  return proc, proc:to_plugininsert():plugin(0)
end

-- want: name (as the host lists it), session, count, labels (index -> label), parameter (index),
-- start, value, marker.
function M.check(want)
  local s, track = M.open(want.session)
  local proc, plugin = M.insert(s, track, want.name)
  print("name", plugin:name(), "maker", plugin:maker(), "parameters", plugin:parameter_count())
  assert(plugin:name() == want.name, "the plug-in calls itself " .. plugin:name())
  assert(plugin:parameter_count() == want.count, "parameter count " .. plugin:parameter_count())
  for index, label in pairs(want.labels) do
    assert(plugin:parameter_label(index) == label,
      "parameter " .. index .. " is " .. plugin:parameter_label(index) .. ", not " .. label)
  end

  local what = want.labels[want.parameter] or ("parameter " .. want.parameter)
  local before = ARDOUR.LuaAPI.get_processor_param(proc, want.parameter)
  near(before, want.start, what .. " at the start")
  assert(ARDOUR.LuaAPI.set_processor_param(proc, want.parameter, want.value), "setting " .. what .. " failed")
  local after = ARDOUR.LuaAPI.get_processor_param(proc, want.parameter)
  print(what, before, after)
  near(after, want.value, what .. " read back")

  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(400000)
  local rolled = s:transport_sample()
  print("rolling", s:transport_rolling(), rolled)
  assert(s:transport_rolling() and rolled > 0, "the transport did not roll")
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  near(ARDOUR.LuaAPI.get_processor_param(proc, want.parameter), want.value, what .. " after rolling")
  print(want.marker)
end

return M
