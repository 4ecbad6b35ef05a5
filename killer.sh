#!/bin/bash
# kills the simulation child of the run once its readings show (the script asks via killchild)
for i in $(seq 1 600); do
  if grep -q "ui-test-killchild" /tmp/exploreS/run.out 2>/dev/null; then
    pid=$(pgrep -f -- "--simulation-server --sim --quiet --port $1" | head -1)
    echo "killing $pid" >> /tmp/exploreS/killer.log; kill -9 $pid; exit 0
  fi; sleep 0.5; done
