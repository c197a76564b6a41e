-- Tessaloquin in Ardour without a window (ardour7-lua, Ardour's headless Lua session tool):
-- load the plug-in on a stereo track, process a test signal, set parameters, save the session,
-- load it again and check that the plug-in's state came back. Run by scripts/hosts/ardour_check.sh.
--
-- TESSA_SESSION_DIR: a folder for the session (created); TESSA_PHASE: "discover" (only makes
-- Ardour note the module as new, so that its VST scanner's result is taken afterwards), "create"
-- or "reload".
local dir = assert(os.getenv("TESSA_SESSION_DIR"), "TESSA_SESSION_DIR not set")
local phase = os.getenv("TESSA_PHASE") or "create"

-- The values set in "create" and expected back in "reload": order 32, code method code+decode,
-- decode warp 0 (the code warp), decode rez 100 % and mix 90 %: the synthesis then undoes the
-- analysis, and the output comes close to the input level.
local values = { [0] = 0.8, [5] = 0.5, [9] = 0.5, [11] = 1.0, [12] = 0.9 }

local function peak_db(route, seconds)
	route:peak_meter():reset_max()
	sleep(seconds)
	return route:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
end

local function tessaloquin_on(route)
	local i = 0
	while true do
		local proc = route:nth_plugin(i)
		if proc:isnil() then return nil end
		if proc:display_name() == "Tessaloquin" then return proc end
		i = i + 1
	end
end

ARDOUR.config():set_hide_dummy_backend(false)
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no dummy backend")
backend:set_device_name("Pink Noise") -- every capture port plays pink noise

if phase == "discover" then
	assert(create_session(dir, "discover", 48000), "cannot create the session")
	local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Tessaloquin", ARDOUR.PluginType.LXVST, "")
	print("RESULT discovered, " .. (plugin:isnil() and "to be scanned" or "already scanned"))
	close_session()
elseif phase == "create" then
	assert(create_session(dir, "tessa", 48000), "cannot create the session")
	local track = Session:new_audio_track(2, 2, nil, 1, "Tessa", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true):front()
	track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
	print(string.format("RESULT without plug-in: peak %.1f dBFS", peak_db(track, 1)))

	local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Tessaloquin", ARDOUR.PluginType.LXVST, "")
	assert(not plugin:isnil(), "Tessaloquin not found (LXVST_PATH?)")
	assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "cannot add the plug-in")
	print(string.format("RESULT with plug-in (program 0): peak %.1f dBFS", peak_db(track, 2)))
	for i, v in pairs(values) do ARDOUR.LuaAPI.set_processor_param(plugin, i, v) end
	print(string.format("RESULT after setting parameters: peak %.1f dBFS", peak_db(track, 2)))
	for i, _ in pairs(values) do
		print(string.format("RESULT set parameter %d = %.6f", i, ARDOUR.LuaAPI.get_processor_param(plugin, i)))
	end
	Session:save_state("", false, false, false, false, false)
	print("RESULT saved")
	close_session()
else
	assert(load_session(dir, "tessa"), "cannot load the session")
	local track = Session:route_by_name("Tessa")
	assert(not track:isnil(), "no track")
	local plugin = tessaloquin_on(track)
	assert(plugin, "Tessaloquin not restored on the track")
	-- The state travels as the plug-in's bank chunk, which keeps the whole numbers (order 32,
	-- method 2): an integer parameter comes back as the normalised value of that
	-- number, which need not be the value that was set. Compare what it stands for.
	local steps = { [0] = function(v) return math.floor(2 + 38 * v + 1e-4) end,
	                [5] = function(v) return math.floor(4 * v + 1e-4) end }
	local ok = true
	for i, v in pairs(values) do
		local back = ARDOUR.LuaAPI.get_processor_param(plugin, i)
		local same
		if steps[i] then same = steps[i](back) == steps[i](v) else same = math.abs(back - v) < 1e-6 end
		ok = ok and same
		print(string.format("RESULT restored parameter %d = %.6f (%s)", i, back, same and "same" or "DIFFERENT"))
	end
	for second = 1, 3 do print(string.format("RESULT after reload, second %d: peak %.1f dBFS", second, peak_db(track, 1))) end
	plugin:deactivate()
	print(string.format("RESULT after reload, plug-in deactivated: peak %.1f dBFS", peak_db(track, 1)))
	plugin:activate()
	print(ok and "RESULT parameters restored" or "RESULT parameters NOT restored")
	-- Saved again under another name: the script compares the two chunks byte for byte.
	Session:save_state("reloaded", false, false, false, false, false)
	close_session()
end
