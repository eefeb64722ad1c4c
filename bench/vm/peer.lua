-- peer.lua - the machine benchmark's rows in Lua, for lua5.4 and luajit -joff; prints
-- "row seconds" lines. Each row does the operations of the applet's row: a global
-- fib, a numeric for loop, a table filled by index and summed, the string merge with
-- an explicit stack index, and a native function called in a loop (twice: native, cmd).
local clock = os.clock

function fib(n)
    if n < 2 then return n end
    return fib(n - 1) + fib(n - 2)
end

local function row_fib()
    return fib(27)
end

local function row_loop()
    local s = 0
    for i = 1, 10000000 do s = s + i end
    return s
end

local function row_loop2()
    local s = 0
    for i = 1, 10000000 do s = s + i * 2 end
    return s
end

local function row_table()
    local t = {}
    for i = 0, 999999 do t[i] = i end
    local s = 0
    for i = 0, 999999 do s = s + t[i] end
    return s
end

local function row_string()
    -- Pieces are merged on a stack while the lower one is no longer than the upper.
    local stack, lens, n = {}, {}, 0
    for _ = 1, 100000 do
        n = n + 1
        stack[n] = "x"
        lens[n] = 1
        while n > 1 do
            local a, b = lens[n - 1], lens[n]
            if b < a then break end
            stack[n - 1] = stack[n - 1] .. stack[n]
            lens[n - 1] = a + b
            stack[n] = nil
            n = n - 1
        end
    end
    local s = ""
    while n >= 1 do
        s = stack[n] .. s
        n = n - 1
    end
    return #s
end

local function row_native()
    local f = math.abs
    local s = 0
    for i = 0, 999999 do s = s + f(i) end
    return s
end

-- The applet's cmd row calls a command without its number form. Lua has no plain C
-- function that does abs's work: this is math.abs again, a plain C call in lua5.4 but a
-- fast function in luajit (as in the native row), so luajit's time here is its fast one.
local row_cmd = row_native

local rows = {
    {"fib", row_fib}, {"loop", row_loop}, {"loop2", row_loop2}, {"table", row_table},
    {"string", row_string}, {"native", row_native}, {"cmd", row_cmd},
}
-- With arguments ROW RUNS (the applet bench): that row RUNS times in this one process,
-- a full collection after each, as the applet runs it.
local only, runs = arg[1], tonumber(arg[2] or "1")
for _, r in ipairs(rows) do
    if not only or r[1] == only then
        for _ = 1, runs do
            local t0 = clock()
            r[2]()
            io.write(r[1], " ", string.format("%.6f", clock() - t0), "\n")
            io.flush()
            if only then collectgarbage() end
        end
    end
end
