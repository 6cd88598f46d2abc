-- One VORNEX track in a headless Ardour session. Step "create": what Ardour reads for a new
-- instance, an optional host preset, two edited values, the session saved. Step "reopen": a new
-- Ardour process opens the saved session, as a user reopening it does, and saves it again.
-- Environment: VNX_STEP (create or reopen), VNX_FORMAT (VST3 or LV2), VNX_SESSION (the session
-- folder), VNX_PRESET (a preset label, or empty for none), VNX_EDIT_FIRST (1: the two values are
-- edited before the preset is chosen), VNX_OUT (the file this step writes
-- its lines to, each flushed at once, so a crash on shutdown loses none of them):
--   PARAM <index or id> <rangesteps> <integer> <toggled> <lower> <upper> <normal> <name>
--   VALUE <when> <vcf_freq> <rev_mix>        (plain values as Ardour reads them)
--   SHOWN <when> <id> <value>                 (LV2: every parameter's plain value in Ardour)
--   OTHER <name>                              (LV2: a control that is none of the parameters)
-- Ardour may crash on shutdown, so the script leaves with os.exit once its work is written.
local step = os.getenv ("VNX_STEP")
local format = os.getenv ("VNX_FORMAT")
local folder = os.getenv ("VNX_SESSION")
local preset = os.getenv ("VNX_PRESET") or ""

local out = assert (io.open (os.getenv ("VNX_OUT"), "w"))
local function emit (line) out:write (line, "\n") out:flush () end
local function fatal (text) emit ("ERROR " .. text) out:close () os.exit (1) end
local function done () emit ("DONE") out:close () os.exit (0) end

-- The parameter ids in table order (VNX_PARAM_IDS, separated by spaces).
local ids = {}
for id in (os.getenv ("VNX_PARAM_IDS") or ""):gmatch ("%S+") do ids[#ids + 1] = id end
local firstLv2Port = 7   -- the LV2 wrapper's own ports come first

-- The controls of the plug-in by parameter id: VST3 parameters by index, LV2 control ports by
-- port index; any other control (an LV2 property, say) by its name, so that a parameter shown
-- twice is seen.
local function controls (proc)
    local found, others = {}, {}
    local au = proc:to_automatable ()
    for p in au:all_automatable_params ():iter () do
        local ac = au:automation_control (p, false)
        if not ac:isnil () then
            local id, wrappers = nil, false
            if p:type () == ARDOUR.AutomationType.PluginAutomation then
                id = ids[(format == "VST3" and p:id () or p:id () - firstLv2Port) + 1]
                wrappers = format == "LV2" and p:id () < firstLv2Port   -- free-wheeling, enabled: hidden
            end
            if id then found[id] = ac elseif not wrappers then others[#others + 1] = ac:name () end
        end
    end
    return found, others
end

-- VST3 values are 0..1 (a knob's plain value is that times 127), LV2 values plain.
local function plain (ac) return format == "VST3" and ac:get_value () * 127 or ac:get_value () end
local function setPlain (ac, v) ac:set_value (format == "VST3" and v / 127 or v, PBD.GroupControlDisposition.NoGroup) end
local function printValues (when, c) emit ("VALUE " .. when .. " " .. plain (c.vcf_freq) .. " " .. plain (c.rev_mix)) end
-- every parameter's plain value as Ardour shows it (LV2; VST3 shows 0..1)
local function printAll (when, c)
    if format ~= "LV2" then return end
    for _, id in ipairs (ids) do
        if c[id] then emit ("SHOWN " .. when .. " " .. id .. " " .. c[id]:get_value ()) end
    end
end

AudioEngine:set_backend ("None (Dummy)", "", "")

if step == "reopen" then
    if not load_session (folder, "s") then fatal ("cannot reopen the session") end
    ARDOUR.LuaAPI.usleep (1000000)   -- the plug-in's deferred work (a program request) runs meanwhile
    local route = Session:route_by_name ("Synth")
    if route:isnil () then fatal ("no track in the reopened session") end
    local c = controls (route:nth_plugin (0))
    printValues ("reopened", c)
    printAll ("reopened", c)
    Session:save_state ("", false, false, false, false, false)   -- the LV2 state as the plug-in holds it now
    done ()
end

if not create_session (folder, "s", 48000) then fatal ("no session") end

local info = format == "VST3" and ARDOUR.LuaAPI.new_plugin_info ("VORNEX", ARDOUR.PluginType.VST3)
                               or ARDOUR.LuaAPI.new_plugin_info ("urn:hollowtide:vornex", ARDOUR.PluginType.LV2)
if info:isnil () then fatal ("Ardour does not know the " .. format .. " plug-in") end

local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                       ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), false, info, nil, nil, 1,
                                       "Synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
if tracks:size () ~= 1 then fatal ("no track") end
local proc = tracks:front ():nth_plugin (0)
local plugin = proc:to_insert ():plugin (0)

if format == "VST3" then
    for i = 0, plugin:parameter_count () - 1 do
        local _, d = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
        d = d[2]
        emit (string.format ("PARAM %d %d %s %s %g %g %g %s", i, d.rangesteps, tostring (d.integer_step),
                              tostring (d.toggled), d.lower, d.upper, d.normal, plugin:parameter_label (i)))
    end
else
    local found, others = controls (proc)
    for id, ac in pairs (found) do
        local d = ac:desc ()
        emit (string.format ("PARAM %s %d %s %s %g %g %g %s", id, d.rangesteps, tostring (d.integer_step),
                              tostring (d.toggled), d.lower, d.upper, d.normal, id))
    end
    for _, name in ipairs (others) do emit ("OTHER " .. name) end
end

local c = controls (proc)
printValues ("new", c)
printAll ("new", c)

local editFirst = os.getenv ("VNX_EDIT_FIRST") == "1"   -- the edits, then the preset over them
if editFirst then
    setPlain (c.vcf_freq, 33)
    setPlain (c.rev_mix, 77)
    ARDOUR.LuaAPI.usleep (300000)
end

if preset ~= "" then
    local record = plugin:preset_by_label (preset)
    if record == nil then fatal ("no preset " .. preset) end
    local before = plain (c.vcf_freq)
    if not plugin:load_preset (record) then fatal ("cannot load preset " .. preset) end
    -- The plug-in loads a chosen program on its message thread, which a loaded machine may hold
    -- up: the edits come after it. The VST3's controls show when it has (the LV2's keep their
    -- values while the editor is closed, so there a longer fixed wait).
    for _ = 1, format == "VST3" and 50 or 15 do
        ARDOUR.LuaAPI.usleep (100000)
        if format == "VST3" and plain (c.vcf_freq) ~= before then break end
    end
    ARDOUR.LuaAPI.usleep (300000)
    printValues ("preset", c)
end

if not editFirst then
    setPlain (c.vcf_freq, 33)
    setPlain (c.rev_mix, 77)
    ARDOUR.LuaAPI.usleep (300000)
end
printValues ("edited", c)

Session:save_state ("", false, false, false, false, false)
done ()
