-- Tessaloquin.lv2 in Ardour without a window (ardour7-lua): inserted by URI on a track of four
-- channels, wired 1-4 to 1-4, processing pink noise from the dummy backend; three controls set;
-- the session saved, loaded again, the controls read back and the session saved once more.
-- Run by scripts/hosts/ardour_lv2_check.sh. TESSA_SESSION_DIR: the session folder; TESSA_PHASE:
-- "create" or "reload".
local dir = assert(os.getenv("TESSA_SESSION_DIR"), "TESSA_SESSION_DIR not set")
local phase = os.getenv("TESSA_PHASE") or "create"
local uri = "urn:korvenal:tessaloquin"

-- Control inputs by index (as the ports, from 0): order 24, code method code+decode, decode warp 0.35.
local values = { [0] = 24, [5] = 2, [9] = 0.35 }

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

local function wiring(proc)
	local pi = proc:to_insert()
	local audio = ARDOUR.DataType("audio")
	local ins, outs = {}, {}
	for c = 0, 3 do
		ins[#ins + 1] = tostring(pi:input_map(0):get(audio, c))
		outs[#outs + 1] = tostring(pi:output_map(0):get(audio, c))
	end
	print(string.format("RESULT plug-in pins: %d in, %d out; track channel -> plug-in input: %s; plug-in output -> track channel: %s",
		pi:natural_input_streams():n_audio(), pi:natural_output_streams():n_audio(),
		table.concat(ins, " "), table.concat(outs, " ")))
end

ARDOUR.config():set_hide_dummy_backend(false)
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no dummy backend")
backend:set_device_name("Pink Noise")

if phase == "create" then
	assert(create_session(dir, "tessa", 48000), "cannot create the session")
	local track = Session:new_audio_track(4, 4, nil, 1, "Tessa", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true):front()
	track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
	print(string.format("RESULT without plug-in: peak %.1f dBFS", peak_db(track, 1)))
	local plugin = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
	assert(not plugin:isnil(), "Tessaloquin.lv2 not found (LV2_PATH?)")
	assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "cannot add the plug-in")
	wiring(plugin)
	print(string.format("RESULT with plug-in (program 0, code fd): peak %.1f dBFS", peak_db(track, 2)))
	for i, v in pairs(values) do ARDOUR.LuaAPI.set_processor_param(plugin, i, v) end
	print(string.format("RESULT after setting controls: peak %.1f dBFS", peak_db(track, 2)))
	for i, _ in pairs(values) do
		print(string.format("RESULT set control %d = %.6f", i, ARDOUR.LuaAPI.get_processor_param(plugin, i)))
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
	wiring(plugin)
	local ok = true
	for i, v in pairs(values) do
		local back = ARDOUR.LuaAPI.get_processor_param(plugin, i)
		local same = math.abs(back - v) < 1e-6
		ok = ok and same
		print(string.format("RESULT restored control %d = %.6f (%s)", i, back, same and "same" or "DIFFERENT"))
	end
	for second = 1, 2 do print(string.format("RESULT after reload, second %d: peak %.1f dBFS", second, peak_db(track, 1))) end
	print(ok and "RESULT controls restored" or "RESULT controls NOT restored")
	Session:save_state("reloaded", false, false, false, false, false)
	close_session()
end
