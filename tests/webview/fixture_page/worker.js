// A module worker: its own response carries the policy too.
let remote;
try {
  await fetch("http://127.0.0.1:9/");
  remote = "allowed";
} catch {
  remote = "blocked";
}
self.postMessage("worker ran, remote fetch " + remote);
